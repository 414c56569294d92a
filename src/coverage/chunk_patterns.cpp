// Wildcard patterns over chunk names. A pattern is checked and read into
// tokens once; matching walks the tokens and the name together with a table
// of the positions already lost, so no match costs more than the number of
// tokens times the name's length.
#include "coverage/chunk_patterns.h"

namespace Qel {

namespace {

char Fold(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c == '\\' ? '/' : c;
}

bool Fail(std::string& error, const std::string& text, const std::string& reason) {
    error = "coverage pattern '" + text + "' is not valid: " + reason;
    return false;
}

}  // namespace

bool CChunkPattern::Token::Accepts(char c) const {
    switch (kind) {
        case Kind::kCharacter: return c == character;
        case Kind::kAnyCharacter: return c != '/';
        case Kind::kSet: {
            if (c == '/') return false;
            bool found = false;
            for (const auto& range : ranges) found = found || (range.first <= c && c <= range.second);
            return found != negated;
        }
        default: return false;  // runs are handled by the walk
    }
}

// Reads the set that opens at text[at] ('['); at ends on its ']'. A ']'
// right after the '[' (or after its '!' or '^') is a member.
bool CChunkPattern::ReadSet(std::size_t& at, std::string& reason) {
    Token set(Token::Kind::kSet);
    std::size_t i = at + 1;
    if (i < text.size() && (text[i] == '!' || text[i] == '^')) {
        set.negated = true;
        ++i;
    }
    const auto member = [this](std::size_t& j) {
        if (text[j] == '\\' && j + 1 < text.size()) ++j;
        return text[j];
    };
    for (const std::size_t first = i; i < text.size() && (text[i] != ']' || i == first); ++i) {
        const char low = member(i);
        char high = low;
        if (i + 2 < text.size() && text[i + 1] == '-' && text[i + 2] != ']') {
            i += 2;
            high = member(i);
            if (Fold(high) < Fold(low)) {
                reason = std::string("the range ") + low + "-" + high + " runs backwards";
                return false;
            }
        }
        set.ranges.emplace_back(Fold(low), Fold(high));
    }
    if (i >= text.size()) {
        reason = "'[' without a closing ']'";
        return false;
    }
    tokens.push_back(set);
    at = i;
    return true;
}

bool CChunkPattern::Parse(const std::string& pattern, std::string& error) {
    text = pattern;
    tokens.clear();
    if (text.empty()) return Fail(error, pattern, "it is empty");
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '*') {
            std::size_t last = i;
            while (last + 1 < text.size() && text[last + 1] == '*') ++last;
            tokens.emplace_back(last > i ? Token::Kind::kRunAcrossFolders : Token::Kind::kRun);
            i = last;
        } else if (c == '?') {
            tokens.emplace_back(Token::Kind::kAnyCharacter);
        } else if (c == '[') {
            std::string reason;
            if (!ReadSet(i, reason)) return Fail(error, pattern, reason);
        } else {
            if (c == '\\' && ++i == text.size()) return Fail(error, pattern, "'\\' at the end");
            tokens.emplace_back(Token::Kind::kCharacter, Fold(text[i]));
        }
    }
    return true;
}

// A run tries its lengths from the shortest; lost[t][n] records that the
// tokens from t cannot match the name from n, whichever start led there.
bool CChunkPattern::Matches(const std::string& name) const {
    std::string folded(name.size(), '\0');
    for (std::size_t i = 0; i < name.size(); ++i) folded[i] = Fold(name[i]);
    const std::size_t width = folded.size() + 1;
    std::vector<char> lost((tokens.size() + 1) * width, 0);
    const auto match = [&](const auto& self, std::size_t t, std::size_t n) -> bool {
        char& known = lost[t * width + n];
        if (known) return false;
        for (; t < tokens.size(); ++t, ++n) {
            const Token& token = tokens[t];
            if (token.kind == Token::Kind::kRun || token.kind == Token::Kind::kRunAcrossFolders) {
                for (std::size_t end = n;; ++end) {
                    if (self(self, t + 1, end)) return true;
                    if (end == folded.size()) break;
                    if (token.kind == Token::Kind::kRun && folded[end] == '/') break;
                }
                break;
            }
            if (n == folded.size() || !token.Accepts(folded[n])) break;
        }
        if (t == tokens.size() && n == folded.size()) return true;
        known = 1;
        return false;
    };
    if (match(match, 0, 0)) return true;
    for (std::size_t i = 0; i < folded.size(); ++i)
        if (folded[i] == '/' && match(match, 0, i + 1)) return true;
    return false;
}

bool CChunkFilter::Add(std::vector<Entry>& entries, const std::string& text, std::string& error) {
    Entry entry;
    if (!entry.pattern.Parse(text, error)) return false;
    entries.push_back(entry);
    return true;
}

bool CChunkFilter::AddInclude(const std::string& text, std::string& error) {
    return Add(includes, text, error);
}

bool CChunkFilter::AddExclude(const std::string& text, std::string& error) {
    return Add(excludes, text, error);
}

// Every pattern is tried, so that each one that matches is known to.
bool CChunkFilter::AnyMatches(std::vector<Entry>& entries, const std::string& name) {
    bool any = false;
    for (Entry& entry : entries) {
        if (!entry.pattern.Matches(name)) continue;
        entry.matched = true;
        any = true;
    }
    return any;
}

bool CChunkFilter::Covers(const std::string& name) {
    const bool included = AnyMatches(includes, name) || includes.empty();
    const bool excluded = AnyMatches(excludes, name);
    return included && !excluded;
}

std::vector<CChunkFilter::Unmatched> CChunkFilter::UnmatchedPatterns() const {
    std::vector<Unmatched> unmatched;
    for (const Entry& entry : includes)
        if (!entry.matched) unmatched.push_back({entry.pattern.Text(), true});
    for (const Entry& entry : excludes)
        if (!entry.matched) unmatched.push_back({entry.pattern.Text(), false});
    return unmatched;
}

}  // namespace Qel
