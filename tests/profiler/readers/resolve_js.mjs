// A module resolve hook: a relative import without an extension that Node
// cannot find is tried again with ".js" (the speedscope fork's library
// imports its files that way).
export async function resolve(specifier, context, next) {
  try {
    return await next(specifier, context);
  } catch (error) {
    if (error.code !== 'ERR_MODULE_NOT_FOUND' || !specifier.startsWith('.')) throw error;
    return next(specifier + '.js', context);
  }
}
