// Which chunks coverage counts: wildcard patterns over chunk names, the
// include and exclude lists built from them, and which patterns never
// matched. Plain text work; no Lua here.
#pragma once

#include <string>
#include <vector>

namespace Qel {

// One wildcard pattern. `*` stands for any run of characters but '/', `**`
// for any run including '/', `?` for one character but '/', `[abc]`, `[a-z]`
// and `[!abc]` for one character of a set (never '/'), and `\` makes the
// character after it plain. Letters match either case and '\' in a name
// counts as '/'. A pattern matches a name when it matches the whole name or
// a whole last part of it that follows a '/': "ai.lua" and "scripts/*.lua"
// both match "game/scripts/ai.lua".
class CChunkPattern {
public:
    // Reads text; on a pattern that is not valid (empty, a '[' without its
    // ']', an empty set, a range that runs backwards, a '\' at the end)
    // returns false and says why in error.
    bool Parse(const std::string& text, std::string& error);
    bool Matches(const std::string& name) const;
    const std::string& Text() const { return text; }

private:
    // The pattern as read: one token per character it stands for, or per run.
    struct Token {
        enum class Kind { kCharacter, kAnyCharacter, kRun, kRunAcrossFolders, kSet };
        explicit Token(Kind tokenKind, char folded = 0) : kind(tokenKind), character(folded) {}
        Kind kind;
        char character = 0;  // kCharacter, folded
        bool negated = false;  // kSet
        std::vector<std::pair<char, char>> ranges;  // kSet, folded
        bool Accepts(char c) const;
    };
    bool ReadSet(std::size_t& at, std::string& reason);

    std::string text;
    std::vector<Token> tokens;
};

// The include and exclude lists: with no include pattern every name is
// included; an exclude pattern that matches wins over the includes.
class CChunkFilter {
public:
    // False, with error naming the pattern, when it is not valid.
    bool AddInclude(const std::string& text, std::string& error);
    bool AddExclude(const std::string& text, std::string& error);

    // Whether a chunk of this name is counted; remembers which patterns
    // matched it.
    bool Covers(const std::string& name);

    struct Unmatched {
        std::string pattern;
        bool include;  // false: an exclude pattern
    };
    // The patterns that matched none of the names asked about so far.
    std::vector<Unmatched> UnmatchedPatterns() const;

private:
    struct Entry {
        CChunkPattern pattern;
        bool matched = false;
    };
    static bool Add(std::vector<Entry>& entries, const std::string& text, std::string& error);
    static bool AnyMatches(std::vector<Entry>& entries, const std::string& name);

    std::vector<Entry> includes;
    std::vector<Entry> excludes;
};

}  // namespace Qel
