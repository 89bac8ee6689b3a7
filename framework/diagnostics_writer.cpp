#include "framework/diagnostics_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

#include "framework/reported_causes.h"

namespace {

struct LevelPrefix {
    const char* text;
    size_t length;
    int level;
};

constexpr LevelPrefix Prefixes[] = {
    {"FATAL: ", 7, DiagFatal},   {"ERROR: ", 7, DiagError}, {"WARNING: ", 9, DiagWarning},
    {"INFO: ", 6, DiagInfo},     {"DEBUG: ", 7, DiagDebug}, {"SKIP: ", 6, DiagSkip},
};

// The level of a prefix at the very start of the text, or -1.
int PrefixLevel(const std::string& text, size_t* length) {
    for (const auto& p : Prefixes) {
        if (text.compare(0, p.length, p.text) == 0) {
            *length = p.length;
            return p.level;
        }
    }
    *length = 0;
    return -1;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// Length of a valid UTF-8 sequence starting at i, or 0.
size_t Utf8SequenceLength(const std::string& s, size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) n = 2;
    else if (b >= 0xE0 && b <= 0xEF) n = 3;
    else if (b >= 0xF0 && b <= 0xF4) n = 4;
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    }
    return n;
}

// Bytes that may not stand in an XML 1.0 document (control characters other
// than tab, line feed and carriage return, and broken UTF-8) become '?'.
std::string ReplaceForbiddenBytes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') {
            out += '?';
            ++i;
            continue;
        }
        const size_t n = Utf8SequenceLength(text, i);
        if (n == 0) {
            out += '?';
            ++i;
            continue;
        }
        out.append(text, i, n);
        i += n;
    }
    return out;
}

}  // namespace

bool HoldsDiagnosticsOrNothing(const std::string& fileName) {
    struct stat status{};
    // A device, a pipe, a file not there (or not readable: its creation
    // fails and says why) or an empty file.
    if (::stat(fileName.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0) return true;
    std::ifstream file(fileName, std::ios::binary);
    if (!file) return true;
    static const std::string head = "<?xml version='1.0' encoding='UTF-8'?>\n<Diag version=";
    std::string start(head.size(), '\0');
    file.read(start.data(), static_cast<std::streamsize>(start.size()));
    return file.gcount() == static_cast<std::streamsize>(head.size()) && start == head;
}

bool IsDiagLevelName(const std::string& text) {
    std::string upper = text;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper == "FATAL" || upper == "ERROR" || upper == "WARNING" || upper == "INFO" || upper == "DEBUG";
}

int ParseDiagLevel(const std::string& text) {
    std::string upper = text;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper == "FATAL") return DiagFatal;
    if (upper == "ERROR") return DiagError;
    if (upper == "WARNING") return DiagWarning;
    if (upper == "INFO") return DiagInfo;
    return DiagDebug;
}

DiagnosticsWriter::DiagnosticsWriter(const std::string& fileName, int maxLevel)
    : DiagnosticsWriter(fileName, maxLevel, std::cout, std::cerr) {}

DiagnosticsWriter::DiagnosticsWriter(const std::string& fileName, int maxLevel, std::ostream& console)
    : DiagnosticsWriter(fileName, maxLevel, console, console) {}

DiagnosticsWriter::DiagnosticsWriter(const std::string& fileName, int maxLevel, std::ostream& out,
                                     std::ostream& error)
    : Console(out), ErrorConsole(error),
      MaximumLevel(maxLevel < DiagFatal ? DiagFatal : (maxLevel > DiagDebug ? DiagDebug : maxLevel)) {
    Open(fileName);
}

namespace {

// The process that holds a lock on the file of `holder` (a descriptor of it),
// from /proc/locks; 0 when it cannot be told.
long LockHolder(int holder) {
    struct stat file {};
    if (fstat(holder, &file) != 0) return 0;
    std::FILE* locks = std::fopen("/proc/locks", "r");
    if (!locks) return 0;
    char line[512];
    long found = 0;
    while (!found && std::fgets(line, sizeof line, locks)) {
        char kind[32], mode[32], access[32];
        long process = 0;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line, "%*[^:]: %31s %31s %31s %ld %x:%x:%llu", kind, mode, access, &process, &major,
                        &minor, &inode) == 7 &&
            inode == static_cast<unsigned long long>(file.st_ino) && makedev(major, minor) == file.st_dev &&
            process != static_cast<long>(getpid()))
            found = process;
    }
    std::fclose(locks);
    return found;
}

}  // namespace

// A plain file is held by a lock on its open file (released however the
// process ends) before anything is written into it: a second run of the same
// job is refused here, and the first run's diagnostics stay whole.
void DiagnosticsWriter::HoldFile() {
    const int descriptor = ::open(FileNameText.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0) return;  // the open below says why
    struct stat file {};
    if (fstat(descriptor, &file) != 0 || !S_ISREG(file.st_mode)) {
        ::close(descriptor);
        return;
    }
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const long holder = errno == EWOULDBLOCK ? LockHolder(descriptor) : 0;
        const bool held = errno == EWOULDBLOCK;
        ::close(descriptor);
        if (!held) return;
        ErrorConsole << "FATAL: the diagnostics file " << FileNameText << " is in use by another run";
        if (holder > 0) ErrorConsole << " (process " << holder << ")";
        ErrorConsole << ", which writes its diagnostics into it; this run is refused before it writes anything. "
                        "Wait for that run to end, or give this run its own file with -diagfile:\n";
        ErrorConsole.flush();
        throw DiagnosticsFileInUse;
    }
    HoldDescriptor = descriptor;
}

void DiagnosticsWriter::Open(const std::string& fileName) {
    // A file that cannot be created is an error of its own: the run never
    // writes its diagnostics anywhere else than where it was told.
    FileNameText = fileName.empty() ? std::string("Ruvex_Diag.xml") : fileName;
    // A new writer: no WARNING of the process has been shown yet.
    ForgetReports();
    // The file is written from the start, before any control file is read:
    // a file that holds anything but the diagnostics of an earlier run may
    // be a file the run reads (the control file, a station file, a grid, a
    // state) and is left as it is.
    if (!HoldsDiagnosticsOrNothing(FileNameText)) {
        ErrorConsole << "FATAL: cannot create the diagnostics file " << FileNameText
                     << ": the file is there and holds no diagnostics (it may be a file the run reads); it is left as "
                        "it is: give -diagfile: the name of a new file or of an earlier diagnostics file\n";
        ErrorConsole.flush();
        throw 320;
    }
    HoldFile();
    errno = 0;
    File.open(FileNameText, std::ios::out | std::ios::trunc);
    if (!File.is_open()) {
        const int error = errno;
        ErrorConsole << "FATAL: cannot create the diagnostics file " << FileNameText << ": "
                     << (error != 0 ? std::strerror(error) : "it cannot be opened for writing") << "\n";
        ErrorConsole.flush();
        throw 320;
    }
    File.imbue(std::locale::classic());
    File << "<?xml version='1.0' encoding='UTF-8'?>\n";
    File << "<Diag version=\"1.2\" xmlns=\"urn:ruvex:diagnostics\" \n";
    File << "      xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" \n";
    File << "      xsi:schemaLocation=\"urn:ruvex:diagnostics Ruvex_Diag.xsd\">\n";
    File << "\t<line level=\"3\" description= \"Ruvex start at " << TimeStamp() << "\"/>\n";
    FlushFile();
    if (WriteFailed) {
        ErrorConsole << "FATAL: cannot write the diagnostics file " << FileNameText << ": " << FailureText << "\n";
        ErrorConsole.flush();
        File.close();
        throw 320;
    }
}

void DiagnosticsWriter::FlushFile() {
    errno = 0;
    File.flush();
    if (!WriteFailed && File.fail()) {
        const int error = errno;
        WriteFailed = true;
        FailureText = error != 0 ? std::strerror(error) : std::strerror(EIO);
    }
}

DiagnosticsWriter::~DiagnosticsWriter() { Close(); }

void DiagnosticsWriter::Close() {
    if (Closed) return;
    Closed = true;
    if (Holding) ReleaseHeld();
    if (FileUsable()) {
        if (!NoEntryOpen && !Suppressed) WriteEntryClose(true);
        File << "\t<line level=\"3\" description= \"Ruvex finished at " << TimeStamp() << "\"/>\n";
        File << "</Diag>\n";
        FlushFile();
    }
    if (File.is_open()) {
        errno = 0;
        File.close();
        if (!WriteFailed && File.fail()) {
            WriteFailed = true;
            FailureText = errno != 0 ? std::strerror(errno) : std::strerror(EIO);
        }
    }
    if (HoldDescriptor >= 0) {
        ::close(HoldDescriptor);
        HoldDescriptor = -1;
    }
    Console.flush();
    ErrorConsole.flush();
}

// Both marks are for an entry that begins with the next piece; an entry that
// is still open keeps where it goes.
DiagnosticsWriter& DiagnosticsWriter::FileOnly() {
    if (NoEntryOpen) NextFileOnly = true;
    return *this;
}

DiagnosticsWriter& DiagnosticsWriter::Visible() {
    if (NoEntryOpen) NextVisible = true;
    return *this;
}

DiagnosticsWriter& DiagnosticsWriter::ConsoleOnly() {
    if (NoEntryOpen) NextConsoleOnly = true;
    return *this;
}

// The cause is for the entry that the next piece begins, also when that
// piece's prefix closes an entry still open.
DiagnosticsWriter& DiagnosticsWriter::Cause(const std::string& label) {
    NextCause = label;
    return *this;
}

void DiagnosticsWriter::ReleaseHeld() {
    Holding = false;
    const std::string text = Held.str();
    Held.str("");
    Held.clear();
    OpenLine = OpenLineBeforeHeld;
    // The summary names the cause by its first line.
    std::string label = EntryCause;
    if (label.empty()) {
        const size_t first = text.find_first_not_of(" \t\r\n");
        label = first == std::string::npos ? std::string() : text.substr(first, text.find('\n', first) - first);
        if (label.size() > 160) label = label.substr(0, 157) + "...";
    }
    if (!CountReport(EntryCause.empty() ? "text: " + text : "cause: " + EntryCause, label)) return;
    if (&Console != &ErrorConsole) {
        // A message that must be acted on begins its own console line.
        if (OpenLine) {
            *OpenLine << "\n";
            OpenLine->flush();
        }
        ErrorConsole << "WARNING: ";
    }
    ErrorConsole << text;
    ErrorConsole.flush();
    OpenLine = text.empty() || text.back() == '\n' ? nullptr : &ErrorConsole;
}

void DiagnosticsWriter::ReportRepeatedWarnings() {
    for (const RepeatedReport& report : RepeatedReports()) {
        std::ostringstream text;
        text << report.Label << " (repeated " << report.Repeats << (report.Repeats == 1 ? " more time" : " more times");
        if (!report.LastStep.empty()) text << ", the last in the step of " << report.LastStep;
        if (MaximumLevel >= DiagWarning && FileUsable()) text << "; the diagnostics file " << FileNameText << " holds each";
        text << ")";
        ConsoleOnly() << "WARNING: " << text.str() << "[end-entry]";
    }
    // Summed up: a later summary of the same run names nothing twice.
    ForgetReports();
}

std::ostream* DiagnosticsWriter::EntryConsole() const {
    if (EntryFileOnly) return nullptr;
    if (Holding) return const_cast<std::ostringstream*>(&Held);
    if (CurrentLevel <= DiagWarning) return &ErrorConsole;
    if (StepMode && CurrentLevel != DiagSkip && !EntryVisible) return nullptr;
    return &Console;
}

void DiagnosticsWriter::ShowOnConsole(const std::string& raw) {
    std::ostream* console = EntryConsole();
    if (!console || raw.empty()) return;
    std::string text = raw;
    if (TrimLeading) {
        const size_t first = text.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) return;
        text.erase(0, first);
        TrimLeading = false;
    }
    *console << text;
    console->flush();
    OpenLine = text.back() == '\n' ? nullptr : console;
}

void DiagnosticsWriter::EndConsoleLine() {
    std::ostream* console = EntryConsole();
    if (console) {
        *console << "\n";
        console->flush();
    }
    OpenLine = nullptr;
    if (Holding) ReleaseHeld();
}

void DiagnosticsWriter::StartEntry(int level) {
    // A WARNING entry closed by the next prefix instead of its end marker.
    if (Holding) ReleaseHeld();
    EntryFileOnly = NextFileOnly;
    EntryVisible = NextVisible;
    EntryConsoleOnly = NextConsoleOnly;
    EntryCause = NextCause;
    NextFileOnly = NextVisible = NextConsoleOnly = false;
    NextCause.clear();
    TrimLeading = false;
    // A writer with one console stream (a test of message texts) shows every
    // text as it was written; the console of the program, standard output
    // and standard error, gets the words and the lines of a command-line tool.
    const bool oneStream = &Console == &ErrorConsole;
    if (level == DiagWarning && !EntryFileOnly && !EntryConsoleOnly) {
        // Shown once its cause is known to be new, at the entry's end.
        Holding = true;
        Held.str("");
        Held.clear();
        Held.copyfmt(ErrorConsole);
        OpenLineBeforeHeld = OpenLine;
        TrimLeading = !oneStream;
        return;
    }
    if (level <= DiagWarning && !EntryFileOnly && !oneStream) {
        // A message that must be acted on begins its own console line.
        if (OpenLine) {
            *OpenLine << "\n";
            OpenLine->flush();
            OpenLine = nullptr;
        }
        ErrorConsole << (level == DiagFatal ? "FATAL: " : level == DiagError ? "ERROR: " : "WARNING: ");
        TrimLeading = true;
    }
}

std::string DiagnosticsWriter::TimeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buffer;
}

void DiagnosticsWriter::WriteEntryStart() { File << "\t<line level=\"" << CurrentLevel << "\" description= \""; }

void DiagnosticsWriter::WriteEntryClose(bool withLineEnd) {
    File << "\"/>";
    if (withLineEnd) File << "\n";
    FlushFile();
}

std::string DiagnosticsWriter::Escape(const std::string& raw) {
    std::string text = ReplaceForbiddenBytes(raw);
    ReplaceAll(text, "&", "&amp;");
    ReplaceAll(text, "\n", ";");
    ReplaceAll(text, "<", "&lt;");
    ReplaceAll(text, ">", "&gt;");
    ReplaceAll(text, "'", "&apos;");
    ReplaceAll(text, "\"", "&quot;");
    size_t pos;
    while ((pos = text.find("---")) != std::string::npos) text.erase(pos, 1);
    return text;
}

void DiagnosticsWriter::BeginEntry(const std::string& rawText, bool textPiece) {
    std::string text = rawText;
    size_t prefixLength = 0;
    const int level = PrefixLevel(text, &prefixLength);
    bool newEntry = false;
    if (level >= DiagFatal) {
        // Any prefix, SKIP included, closes a written entry that is still open,
        // so the file stays well-formed.
        if (!NoEntryOpen && !Suppressed && FileUsable()) WriteEntryClose(true);
        CurrentLevel = level;
        text.erase(0, prefixLength);
        newEntry = true;
    } else if (NoEntryOpen) {
        CurrentLevel = DiagDebug;
        newEntry = true;
    }
    if (newEntry) StartEntry(CurrentLevel);
    else NextCause.clear();
    Suppressed = MaximumLevel < CurrentLevel || EntryConsoleOnly;
    if (newEntry && !Suppressed && FileUsable()) WriteEntryStart();
    NoEntryOpen = false;

    // Only a text piece may carry the end marker; in a string piece (a file
    // name, say) the same characters are plain text.
    bool ends = false;
    if (textPiece) {
        const size_t marker = text.rfind(EndMarker);
        if (marker != std::string::npos) {
            text.erase(marker, EndMarkerLength);
            ends = true;
        }
    }
    PendingText = Escape(text);
    if (ends) PendingText += "\"/>";
}

DiagnosticsWriter& DiagnosticsWriter::operator<<(const char* piece) {
    std::string text = piece ? piece : "";
    bool ends = false;
    std::string shown = text;
    const size_t marker = shown.rfind(EndMarker);
    if (marker != std::string::npos) {
        shown.erase(marker, EndMarkerLength);
        ends = true;
    }
    size_t prefixLength = 0;
    if (PrefixLevel(shown, &prefixLength) >= 0) shown.erase(0, prefixLength);

    BeginEntry(text, true);
    // A prompt or a waiting notice must be seen before its entry ends.
    ShowOnConsole(shown);
    if (!Suppressed && FileUsable()) File << PendingText;
    if (ends) {
        EndConsoleLine();
        if (!Suppressed && FileUsable()) {
            File << "\n";
            FlushFile();
        }
        NoEntryOpen = true;
        Suppressed = false;
    }
    return *this;
}

DiagnosticsWriter& DiagnosticsWriter::operator<<(const std::string& text) {
    BeginEntry(text, false);
    ShowOnConsole(text);
    if (!Suppressed && FileUsable()) File << PendingText;
    return *this;
}

void DiagnosticsWriter::NumberEntry() {
    if (NoEntryOpen) {
        CurrentLevel = DiagDebug;
        StartEntry(CurrentLevel);
        Suppressed = MaximumLevel < DiagDebug || EntryConsoleOnly;
        if (!Suppressed && FileUsable()) WriteEntryStart();
        NoEntryOpen = false;
    } else {
        NextCause.clear();
        Suppressed = MaximumLevel < CurrentLevel || EntryConsoleOnly;
    }
    PendingText.clear();
}

template <typename T> DiagnosticsWriter& DiagnosticsWriter::Number(const T& value) {
    NumberEntry();
    if (std::ostream* console = EntryConsole()) {
        *console << value;
        TrimLeading = false;
        OpenLine = console;
    }
    if (!Suppressed && FileUsable()) File << value;
    return *this;
}

DiagnosticsWriter& DiagnosticsWriter::operator<<(int value) { return Number(value); }
DiagnosticsWriter& DiagnosticsWriter::operator<<(long value) { return Number(value); }
DiagnosticsWriter& DiagnosticsWriter::operator<<(long long value) { return Number(value); }
DiagnosticsWriter& DiagnosticsWriter::operator<<(unsigned int value) { return Number(value); }
DiagnosticsWriter& DiagnosticsWriter::operator<<(unsigned long value) { return Number(value); }
DiagnosticsWriter& DiagnosticsWriter::operator<<(unsigned long long value) { return Number(value); }
DiagnosticsWriter& DiagnosticsWriter::operator<<(double value) { return Number(value); }
DiagnosticsWriter& DiagnosticsWriter::operator<<(float value) { return Number(value); }

DiagnosticsWriter& DiagnosticsWriter::operator<<(char value) {
    // A character outside XML's range still must not break the file.
    const std::string text(1, value);
    NumberEntry();
    if (std::ostream* console = EntryConsole()) {
        *console << value;
        TrimLeading = false;
        OpenLine = console;
    }
    if (!Suppressed && FileUsable()) File << Escape(text);
    return *this;
}

DiagnosticsWriter& DiagnosticsWriter::operator<<(const void* pointer) { return Number(pointer); }

DiagnosticsWriter& DiagnosticsWriter::SetWidth(int width) {
    NumberEntry();
    if (std::ostream* console = EntryConsole()) console->width(width);
    if (!Suppressed && FileUsable()) File.width(width);
    return *this;
}
