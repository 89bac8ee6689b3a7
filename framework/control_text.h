#pragma once
// Text scanning for the set-up readers: whole lines of any length, and numbers
// and words taken from a piece of text the way a scan format would take them,
// except that a number out of the range of its type is never accepted.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class modelobject;

namespace controltext {

// Where the lines of a compiled control file came from: line k of
// `compiledPath` (1-based) is line sourceLines[k - 1] of `sourcePath`. Kept
// for the run, so that messages name the line a user wrote.
void RecordSourceLines(const std::string& compiledPath, const std::string& sourcePath, std::vector<int> sourceLines);
// "<source path>, line <n>" for line `compiledLine` of a compiled control
// file; "<path>, line <n>" when the file was not compiled here.
std::string SourceLine(const std::string& compiledPath, long compiledLine);
// The control file a user wrote for a compiled one; the path itself when it
// was not compiled here.
std::string SourceFile(const std::string& compiledPath);

// Blank, tab, line feed, carriage return, vertical tab or form feed.
bool IsSpace(char c);

// Reads one line, its line end included, of any length. False at the end of
// the file when nothing was read. A read error of the stream throws
// through `reporter`'s read-error report (code 19) naming `path`.
bool ReadLine(FILE* stream, std::string& line, modelobject& reporter, const std::string& path);

// The next word (leading white space skipped) as one whole number
// (ParseWholeNumber's rule: "0,95", "0x3", "+-1", "6o" are none). On success
// `end` (when given) receives the position after the word.
bool ScanDouble(std::string_view text, double* value, size_t* end = nullptr);

// As "%lf" for a value followed directly by a word ("5mg/l"): the longest
// number at the start of the next word; `end` receives the position after it.
bool ScanDoublePrefix(std::string_view text, double* value, size_t* end = nullptr);

// The whole of `word` (white space around it aside) as one number.
bool ScanWholeDouble(std::string_view word, double* value);

// The next word as one whole decimal integer within the range of int ("12a",
// "0x3", "12.0" are none); `end` receives the position after the word.
bool ScanInt(std::string_view text, int* value, size_t* end = nullptr);

// As "%s": leading white space skipped, then the word up to the next white
// space, of any length.
bool ScanWord(std::string_view text, std::string* word, size_t* end = nullptr);

// The text without the blanks and tabs at its start.
std::string_view SkipBlanks(std::string_view text);

// The next line that is not blank, read ahead without moving the stream:
// false when only blank lines are left. `text` receives the line (without
// its line end), `first` its first word and `line` its line number.
bool PeekFilledLine(FILE* stream, std::string* text, std::string* first, long* line);

// After the last line of a section read line by line: true when the next
// line that is not blank begins with a number word (a digit, a sign or a
// point first) and is no section header. No reader takes such a line: a
// value line given twice has shifted the section by one. `word` receives
// its first word and `line` its line number; the stream's position is kept.
bool LeftoverValueLine(FILE* stream, std::string* word, long* line);

// True when the line holds nothing but blanks, tabs and its line end.
bool IsBlankLine(std::string_view line);

// True when the line's first word is a section header: "[" ... "]". A
// section ends there as well as at a blank line.
bool IsSectionHeader(std::string_view line);

// Owns a stream on a file opened for the duration of one read, and reports a
// failing close as "FATAL: error closing <path>" (code 11). A stream still
// open when the guard is destroyed (after an error) is closed silently.
class ScopedFile {
public:
    ScopedFile() = default;
    ~ScopedFile();
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;

    // Opens `path` with `mode`; false when it cannot be opened.
    bool Open(const std::string& path, const char* mode);
    FILE* Get() const { return Stream; }
    // Closes the stream; false when the close fails.
    bool Close();
    // Gives up ownership without closing.
    FILE* Release();

private:
    FILE* Stream = nullptr;
};

// Points a component's control-file stream at a file for the duration of one
// reader and gives the previous stream back afterwards. With `reuseOpen`, a
// stream the component already holds is used as it is. A file that cannot be
// opened is reported as `openFailure` + path (code 28); a failing close as
// "FATAL: error closing " + path (code 11).
class ControlFileSession {
public:
    ControlFileSession(modelobject& owner, const std::string& path, bool reuseOpen, const char* openFailure);
    ~ControlFileSession();
    ControlFileSession(const ControlFileSession&) = delete;
    ControlFileSession& operator=(const ControlFileSession&) = delete;

    // Closes the file this session opened (nothing when it reused a stream).
    void Close();

private:
    modelobject& Owner;
    FILE* Previous;
    FILE* Opened = nullptr;
    std::string Path;
};

}  // namespace controltext
