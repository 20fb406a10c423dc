#include "scan/exclude.h"

#include <vector>

namespace mapscripts::scan {

namespace {

#ifdef _WIN32
[[nodiscard]] bool isSeparator(char c) { return c == '\\' || c == '/'; }
#else
[[nodiscard]] bool isSeparator(char c) { return c == '/'; }
#endif

// The names of a path or a pattern, empty ones left out.
[[nodiscard]] std::vector<std::string_view> namesOf(std::string_view path) {
    std::vector<std::string_view> names;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= path.size(); ++at) {
        if (at == path.size() || isSeparator(path[at])) {
            if (at > start) {
                names.push_back(path.substr(start, at - start));
            }
            start = at + 1;
        }
    }
    return names;
}

// The set "[...]" at the start of `pattern`: whether it holds `c`, and its
// length; a '[' that opens no whole set is a character of its own (0).
struct SetMatch {
    bool holds = false;
    std::size_t length = 0;
};

[[nodiscard]] SetMatch matchSet(std::string_view pattern, char c) {
    std::size_t at = 1;
    const bool negated = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
    at += negated ? 1 : 0;
    bool holds = false;
    // A ']' first is one of the set.
    for (bool first = true; at < pattern.size(); first = false) {
        if (pattern[at] == ']' && !first) {
            return {holds != negated, at + 1};
        }
        const char low = pattern[at];
        if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
            const auto byte = [](char b) { return static_cast<unsigned char>(b); };
            holds = holds || (byte(low) <= byte(c) && byte(c) <= byte(pattern[at + 2]));
            at += 3;
        } else {
            holds = holds || low == c;
            at += 1;
        }
    }
    return {};
}

// One name against one name of a pattern, which holds no separator. The
// classic backtracking over the last '*': linear in the name for each
// star, without recursion.
[[nodiscard]] bool nameMatches(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t starAt = std::string_view::npos;
    std::size_t resumeAt = 0;
    while (t < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = ++p;
            resumeAt = t;
            continue;
        }
        if (p < pattern.size()) {
            const char c = name[t];
            std::size_t advance = 0;
            if (pattern[p] == '[') {
                const SetMatch set = matchSet(pattern.substr(p), c);
                advance = set.length == 0 ? (c == '[' ? 1 : 0) : (set.holds ? set.length : 0);
            } else if (pattern[p] == '?') {
                advance = 1;
            } else if (pattern[p] == '\\' && p + 1 < pattern.size()) {
                advance = pattern[p + 1] == c ? 2 : 0;
            } else {
                advance = pattern[p] == c ? 1 : 0;
            }
            if (advance > 0) {
                p += advance;
                ++t;
                continue;
            }
        }
        if (starAt == std::string_view::npos) {
            return false;
        }
        p = starAt;
        t = ++resumeAt;
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// The names of an anchored pattern against the names of a path: "**" takes
// any number of them, and at the pattern's end at least one. Which of the
// path's first names the pattern's first names can take, a name at a time.
[[nodiscard]] bool namesMatch(const std::vector<std::string_view>& pattern,
                              const std::vector<std::string_view>& path) {
    std::vector<bool> reached(path.size() + 1, false);
    reached[0] = true;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        std::vector<bool> next(path.size() + 1, false);
        if (pattern[i] == "**") {
            const bool last = i + 1 == pattern.size();
            bool before = false;
            for (std::size_t j = 0; j <= path.size(); ++j) {
                if (last) {
                    next[j] = before;
                    before = before || reached[j];
                } else {
                    before = before || reached[j];
                    next[j] = before;
                }
            }
        } else {
            for (std::size_t j = 1; j <= path.size(); ++j) {
                next[j] = reached[j - 1] && nameMatches(pattern[i], path[j - 1]);
            }
        }
        reached = std::move(next);
    }
    return reached[path.size()];
}

// Whether one pattern matches the path; `takesBack` says whether it began
// with '!'.
[[nodiscard]] bool patternMatches(std::string_view pattern, std::string_view path, bool folder, bool& takesBack) {
    takesBack = !pattern.empty() && pattern.front() == '!';
    if (takesBack) {
        pattern.remove_prefix(1);
    }
    bool foldersOnly = false;
    while (!pattern.empty() && isSeparator(pattern.back())) {
        pattern.remove_suffix(1);
        foldersOnly = true;
    }
    if (pattern.empty() || (foldersOnly && !folder)) {
        return false;
    }
    const std::vector<std::string_view> patternNames = namesOf(pattern);
    const std::vector<std::string_view> pathNames = namesOf(path);
    if (patternNames.empty() || pathNames.empty()) {
        return false;
    }
    const bool anchored = patternNames.size() > 1 || isSeparator(pattern.front());
    return anchored ? namesMatch(patternNames, pathNames) : nameMatches(patternNames.front(), pathNames.back());
}

}  // namespace

std::string pathForExcludes(std::string_view given) {
    std::string path;
    for (const std::string_view name : namesOf(given)) {
        if (name == ".") {
            continue;
        }
        if (!path.empty()) {
            path += '/';
        }
        path.append(name);
    }
    return path;
}

bool leftOut(std::span<const char* const> patterns, std::string_view path, bool folder) {
    bool out = false;
    for (const char* pattern : patterns) {
        bool takesBack = false;
        if (patternMatches(pattern, path, folder, takesBack)) {
            out = !takesBack;
        }
    }
    return out;
}

bool leftOutWithFolders(std::span<const char* const> patterns, std::string_view path, bool folder) {
    for (std::size_t at = path.find('/'); at != std::string_view::npos; at = path.find('/', at + 1)) {
        if (leftOut(patterns, path.substr(0, at), true)) {
            return true;
        }
    }
    return leftOut(patterns, path, folder);
}

}  // namespace mapscripts::scan
