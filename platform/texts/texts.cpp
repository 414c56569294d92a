// The texts with Chinese words, in both encodings; the build picks one.
#include "texts/texts.h"

#if defined(ORVANE_TEXTS_GBK)
// The GBK bytes are spelled as hex escapes, so they stay the same whatever character set the
// compiler assumes. A build compiles just one of the two arguments, so a change to one text has to
// be repeated in the other by hand.
#  define ORVANE_TEXT(utf8, gbk) gbk
#else
#  define ORVANE_TEXT(utf8, gbk) utf8
#endif

namespace Qel::Texts {

// The extern declarations in texts.h give these constants external linkage; a const at namespace
// scope would otherwise be private to this file.
const char* const kDoFileSyntaxError = ORVANE_TEXT("DoFile失败, syntax error during pre-compilation!",
                "DoFile\xca\xa7\xb0\xdc, syntax error during pre-compilation!");
const char* const kDoFileMemoryError = ORVANE_TEXT("DoFile失败, memory allocation error!!",
                "DoFile\xca\xa7\xb0\xdc, memory allocation error!!");
const char* const kDoFileNotFound = ORVANE_TEXT("DoFile失败, 找不到文件！",
                "DoFile\xca\xa7\xb0\xdc, \xd5\xd2\xb2\xbb\xb5\xbd\xce\xc4\xbc\xfe\xa3\xa1");
const char* const kArgumentNotString = ORVANE_TEXT("传入参数型别错误,不是string!",
                "\xb4\xab\xc8\xeb\xb2\xce\xca\xfd\xd0\xcd\xb1\xf0\xb4\xed\xce\xf3,\xb2\xbb\xca\xc7string!");
const char* const kNoFileNameGiven = ORVANE_TEXT("没提供文件名",
                "\xc3\xbb\xcc\xe1\xb9\xa9\xce\xc4\xbc\xfe\xc3\xfb");
// Both encodings must keep exactly one %s, since the caller passes the same arguments whichever
// text is built in.
const char* const kFileNotFoundFormat = ORVANE_TEXT("没找到文件%s\n",
                "\xc3\xbb\xd5\xd2\xb5\xbd\xce\xc4\xbc\xfe%s\n");

// The help texts are arrays that the header declares without a bound, so sizeof works on them here
// but not in files that see just the header.
const char kHelpContinue[] = ORVANE_TEXT("继续执行",
         "\xbc\xcc\xd0\xf8\xd6\xb4\xd0\xd0");
const char kHelpNext[] = ORVANE_TEXT("执行下一行",
         "\xd6\xb4\xd0\xd0\xcf\xc2\xd2\xbb\xd0\xd0");
const char kHelpIn[] = ORVANE_TEXT("跳进",
         "\xcc\xf8\xbd\xf8");
const char kHelpOut[] = ORVANE_TEXT("跳出",
         "\xcc\xf8\xb3\xf6");
const char kHelpList[] = ORVANE_TEXT("列出附近几行代码",
         "\xc1\xd0\xb3\xf6\xb8\xbd\xbd\xfc\xbc\xb8\xd0\xd0\xb4\xfa\xc2\xeb");
const char kHelpBacktrace[] = ORVANE_TEXT("列出调用堆栈",
         "\xc1\xd0\xb3\xf6\xb5\xf7\xd3\xc3\xb6\xd1\xd5\xbb");
const char kHelpFrame[] = ORVANE_TEXT("转到第n层堆栈",
         "\xd7\xaa\xb5\xbd\xb5\xdan\xb2\xe3\xb6\xd1\xd5\xbb");
const char kHelpPrint[] = ORVANE_TEXT("打印v的值",
         "\xb4\xf2\xd3\xa1v\xb5\xc4\xd6\xb5");
const char kHelpLoad[] = ORVANE_TEXT("载入或重新载入并执行指定文件",
         "\xd4\xd8\xc8\xeb\xbb\xf2\xd6\xd8\xd0\xc2\xd4\xd8\xc8\xeb\xb2\xa2\xd6\xb4\xd0\xd0\xd6\xb8\xb6\xa8\xce\xc4\xbc\xfe");
const char kHelpBreak[] = ORVANE_TEXT("设置断点",
         "\xc9\xe8\xd6\xc3\xb6\xcf\xb5\xe3");
const char kHelpDelete[] = ORVANE_TEXT("取消断点",
         "\xc8\xa1\xcf\xfb\xb6\xcf\xb5\xe3");
const char kHelpBreakPoints[] = ORVANE_TEXT("显示所有的断点",
         "\xcf\xd4\xca\xbe\xcb\xf9\xd3\xd0\xb5\xc4\xb6\xcf\xb5\xe3");
// The GBK literal is split before "debug" because a hex escape takes every hex digit that follows:
// unsplit, \xc4 would swallow the d, e and b.
const char kHelpLuaDebug[] = ORVANE_TEXT("进入lua自己的debug模式",
         "\xbd\xf8\xc8\xeblua\xd7\xd4\xbc\xba\xb5\xc4" "debug\xc4\xa3\xca\xbd");
const char kHelpHelp[] = ORVANE_TEXT("打印帮助",
         "\xb4\xf2\xd3\xa1\xb0\xef\xd6\xfa");

}  // namespace Qel::Texts
