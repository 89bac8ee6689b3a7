#pragma once
// The keys of a block of "key = value;" pairs (the brace entries of the
// land-use, multilayer and soil tables) and of a line of "key = value" words
// (the tracer lines): every key written must be one the reader knows, and
// each is written once. A misspelt key would otherwise leave its default in
// force, and a second one would be ignored, both without a word.

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keyedblock {

// Where the text of a block begins: line `FirstLine` (1-based) of the
// compiled control file `Path`. Messages name the line a user wrote.
struct Origin {
    std::string Path;
    long FirstLine = 0;
};

// "<file>, line <n>" for the character at `offset` of `text`, whose first
// character stands on the origin's line; empty without an origin.
std::string Place(const Origin* origin, std::string_view text, size_t offset);

// The origin of the line the stream will read next: its compiled path and
// its line number (the stream's position is kept).
Origin OriginHere(FILE* stream, const std::string& path);

enum class FaultKind {
    None,
    Unknown,   // a key the reader does not know
    Repeated,  // a key given a second time
    NoEquals,  // a piece between two ";" without "=": no key = value at all
    AfterClose,  // text after the closing "}", where no key is read or checked
};

struct Fault {
    FaultKind Kind = FaultKind::None;
    std::string Key;     // the key (or, for NoEquals, the piece)
    size_t At = 0;       // offset of the key in the text
    size_t FirstAt = 0;  // Repeated: offset of its first occurrence
};

// One key of a brace block and the offset in the text where it stands.
struct KeyAt {
    std::string Key;
    size_t At = 0;
};

// The keys of the brace block in `text` in the order written (pieces as
// below; a piece without "=" holds no key and is left out).
std::vector<KeyAt> BraceKeys(std::string_view text);

// The keys of the brace block in `text`: the pieces between the first "{"
// and the "}" after it, separated by ";" (a last piece without its ";" ends at
// the "}"). Each piece that is not blank must be key = value with a key of
// `known`, and no key may come twice, and nothing but blanks may follow the
// "}". Returns the first fault in the order of the text; Kind None when every
// key is in order.
Fault CheckBraceKeys(std::string_view text, const std::vector<std::string_view>& known);

// The keys of a line read loosely, by searching for each key: every word
// that stands directly before an "=" is a key. Returns every key that is not
// in `known`, and every repeated one, in the order of the line.
std::vector<Fault> CheckLooseKeys(std::string_view line, const std::vector<std::string_view>& known);

// A fault in words, with its place: "the key \"X\" is not known (file, line
// 12)" or "the key \"X\" is given twice (file, lines 12 and 14)".
std::string Describe(const Fault& fault, const Origin* origin, std::string_view text);

// One line of a section of "key = value" lines: the key is the text before
// the line's first "=" without blanks at both ends, the value the text after
// it; without an "=" the key is the line's first word and there is no value.
struct KeyLine {
    std::string Key;
    std::string_view Value;
    bool HasEquals = false;
};
KeyLine SplitKeyLine(std::string_view line);

// The keys of a section of key lines, checked line by line: each must be one
// of `known`, written once. Faults name lines of the compiled file at `path`
// as the lines the user wrote.
class KeyLineChecker {
public:
    KeyLineChecker(std::string path, std::vector<std::string_view> known);
    // "" when `key` on compiled line `line` is known and new; else "the key
    // \"X\" is not known (file, line 12)" or "the key \"X\" is given twice
    // (file, line 10, and again at file, line 12)".
    std::string Check(const std::string& key, long line);
    bool Known(std::string_view key) const;
    // The known keys in words: "A, B and C".
    std::string List() const;

private:
    std::string Path;
    std::vector<std::string_view> KnownKeys;
    std::vector<std::pair<std::string, long>> Seen;
};

// "<file>, line <n>" for compiled line `line` of `path` (the path alone
// for line 0).
std::string LinePlace(const std::string& path, long line);

// After the last entry of a table section: the next line that is not blank,
// when it is no section header (the stream's position is kept). Such a line
// is an entry beyond the section's count, which no reader takes. `line`
// receives its number in the compiled file.
bool EntryBeyondCount(FILE* stream, std::string* text, long* line);

}  // namespace keyedblock
