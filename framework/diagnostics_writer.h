#pragma once
// The one logger of the process: the messages up to the chosen level become
// <line> elements of the XML diagnostics file, and the console shows them as
// a command-line tool does. FATAL, ERROR and WARNING entries go to standard
// error and their first line begins with "FATAL: ", "ERROR: " or
// "WARNING: "; the other entries go to standard output. While the time loop
// runs (StepMode), the console shows only what a user must see: FATAL, ERROR
// and WARNING entries, the prompts and the entries marked Visible (the
// progress line); the step's other entries go to the file only. An entry
// marked FileOnly never reaches the console, one marked ConsoleOnly never
// the file.
//
// A WARNING is shown on the console once per cause: its text is held until
// the entry ends, and a WARNING of a cause already shown in this run (the
// same text, or the cause named by Cause()) goes to the file only and is
// counted (reported_causes.h). ReportRepeatedWarnings, at the end of a run,
// names each such cause once more with its count and the step of its last
// WARNING. The file keeps every entry.

#include <fstream>
#include <iosfwd>
#include <sstream>
#include <string>

enum DiagLevel { DiagFatal = 0, DiagError = 1, DiagWarning = 2, DiagInfo = 3, DiagDebug = 4, DiagSkip = 5 };

class DiagnosticsWriter {
public:
    // An empty name means "Ruvex_Diag.xml" in the working directory. Throws
    // 320, after a FATAL line on standard error that names the file and the
    // system's reason, when the file cannot be created or written, or when it
    // is there and holds anything but diagnostics (it is then left as it is).
    // A plain file is held for the writer's life: a second run started with
    // the same diagnostics file while this one lives is refused before it
    // writes into the file (FileInUse, the code of a folder in use).
    DiagnosticsWriter(const std::string& fileName, int maxLevel);
    // One console stream for everything (tests pass their own).
    DiagnosticsWriter(const std::string& fileName, int maxLevel, std::ostream& console);
    // Standard output and standard error of the console.
    DiagnosticsWriter(const std::string& fileName, int maxLevel, std::ostream& out, std::ostream& error);
    ~DiagnosticsWriter();
    DiagnosticsWriter(const DiagnosticsWriter&) = delete;
    DiagnosticsWriter& operator=(const DiagnosticsWriter&) = delete;

    DiagnosticsWriter& operator<<(const char* text);
    DiagnosticsWriter& operator<<(const std::string& text);
    DiagnosticsWriter& operator<<(int value);
    DiagnosticsWriter& operator<<(long value);
    DiagnosticsWriter& operator<<(long long value);
    DiagnosticsWriter& operator<<(unsigned int value);
    DiagnosticsWriter& operator<<(unsigned long value);
    DiagnosticsWriter& operator<<(unsigned long long value);
    DiagnosticsWriter& operator<<(double value);
    DiagnosticsWriter& operator<<(float value);
    DiagnosticsWriter& operator<<(char value);
    DiagnosticsWriter& operator<<(const void* pointer);
    DiagnosticsWriter& SetWidth(int width);

    // Finishes the file (closing line and root element). Idempotent.
    void Close();

    // The next entry goes to the file only (the chain of lines that passes a
    // thrown code on to the top level).
    DiagnosticsWriter& FileOnly();
    // The next entry reaches the console in step mode too.
    DiagnosticsWriter& Visible();
    // The next entry goes to the console only (a summary of what the file
    // holds in full); it is never counted as a repeat.
    DiagnosticsWriter& ConsoleOnly();
    // The next entry, a WARNING, is of the cause `label` whatever its text
    // (the cell or the step it names): shown on the console the first time,
    // counted after that, and named by `label` in the run's summary.
    DiagnosticsWriter& Cause(const std::string& label);
    // Names on the console each cause whose WARNING came more than once in
    // this run, with the count and the step of its last one.
    void ReportRepeatedWarnings();
    void SetStepMode(bool on) { StepMode = on; }

    // True once a write to the diagnostics file has failed; the reason is the
    // system's text for the error of that write.
    bool Failed() const { return WriteFailed; }
    const std::string& FailureReason() const { return FailureText; }

    const std::string& FileName() const { return FileNameText; }
    int MaxLevel() const { return MaximumLevel; }

    // Escapes a text for an attribute value of the diagnostics file.
    static std::string Escape(const std::string& text);

private:
    static constexpr const char* EndMarker = "[end-entry]";
    static constexpr size_t EndMarkerLength = 11;

    void Open(const std::string& fileName);
    void BeginEntry(const std::string& text, bool textPiece);
    void NumberEntry();
    template <typename T> DiagnosticsWriter& Number(const T& value);
    bool FileUsable() const { return File.is_open() && !File.fail(); }
    void WriteEntryStart();
    void WriteEntryClose(bool withLineEnd);
    static std::string TimeStamp();

    // Flushes the file and notes the first failure.
    void FlushFile();
    // Where the open entry goes on the console; null: nowhere.
    std::ostream* EntryConsole() const;
    void ShowOnConsole(const std::string& text);
    void EndConsoleLine();
    // A new entry of `level` begins: takes the marks for the next entry and
    // begins the console line of a FATAL, ERROR or WARNING entry.
    void StartEntry(int level);
    // Holds the diagnostics file against a second run (see the constructor).
    void HoldFile();
    // The held console text of a WARNING entry goes to the console the first
    // time its cause is reported; later ones are counted.
    void ReleaseHeld();

    std::ofstream File;
    std::ostream& Console;
    std::ostream& ErrorConsole;
    bool StepMode = false;
    bool NextFileOnly = false;
    bool NextVisible = false;
    bool EntryFileOnly = false;
    bool EntryVisible = false;
    bool NextConsoleOnly = false;
    bool EntryConsoleOnly = false;
    std::string NextCause;
    std::string EntryCause;
    // The console text of the open WARNING entry, held until it ends.
    bool Holding = false;
    std::ostringstream Held;
    std::ostream* OpenLineBeforeHeld = nullptr;
    // Blanks and line ends right after a FATAL, ERROR or WARNING prefix are
    // not shown, so that the text stands on the prefix's line.
    bool TrimLeading = false;
    // The console stream whose last line has not been ended yet.
    std::ostream* OpenLine = nullptr;
    bool WriteFailed = false;
    std::string FailureText;
    bool NoEntryOpen = true;
    bool Suppressed = false;
    int CurrentLevel = DiagDebug;
    std::string PendingText;
    std::string FileNameText;
    int MaximumLevel = DiagDebug;
    bool Closed = false;
    int HoldDescriptor = -1;  // the file held by this run (-1: none)
};

// The code of a diagnostics file another live run writes (that of an output
// folder in use by another run).
inline constexpr int DiagnosticsFileInUse = 75;

// True when the file is not there, empty, no plain file (a device, a pipe)
// or a diagnostics file: the writer truncates no other file.
bool HoldsDiagnosticsOrNothing(const std::string& fileName);

// Parses the value of "-diaglevel:": FATAL, ERROR, WARNING, INFO (any case of
// the letters), everything else DEBUG.
int ParseDiagLevel(const std::string& text);
// True for the five level names (letters in any case); the program refuses
// any other text after "-diaglevel:".
bool IsDiagLevelName(const std::string& text);
