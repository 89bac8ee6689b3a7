/*
 * Stages writes of storage content files in temporary "<target>.$tmp" files and reads such files
 * back section by section. StorageContentStage keeps one staged FILE per target in Files. Create
 * and Append open it, Commit flushes, closes and renames each into place or hands it to the
 * end-state stage, and Discard, which the destructor also runs, closes and deletes whatever was
 * not committed. StorageSectionReader walks lines with a counter, finds sections by prefix and
 * parses whole numbers, throwing 71 on any mismatch.
 */
#include "framework/storage_content_file.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "framework/diagnostics_writer.h"
#include "framework/end_state_stage.h"
#include "framework/string_helpers.h"
#include "framework/system_reason.h"
#include "framework/whole_number.h"

// An uncommitted stage leaves no temporary files behind.
StorageContentStage::~StorageContentStage() { Discard(); }

std::string StorageContentStage::StagedName(const std::string& target) { return target + ".$tmp"; }

// The number is shown with its system reason, and 18 is thrown whether or not a writer exists.
void StorageContentStage::Fail(DiagnosticsWriter* writer, const std::string& file, int number) {
    if (writer) {
        *writer << "FATAL: write error " << file << " ! (" << number << ")" << SystemReason(number) << "[end-entry]";
    }
    throw 18;
}

FILE* StorageContentStage::Open(const std::string& target, const char* mode, bool copyExisting,
                                DiagnosticsWriter* writer) {
    // An open staged file is returned as it is, so the mode and copyExisting matter only on the
    // first open.
    Staged& staged = Files[target];
    if (staged.File) return staged.File;
    staged.Path = StagedName(target);
    if (copyExisting) {
        std::error_code error;
        // The existing target is copied over any old staged file so an append continues its
        // content. A target that does not exist yet is not an error.
        if (std::filesystem::exists(target, error)) {
            std::filesystem::copy_file(target, staged.Path, std::filesystem::copy_options::overwrite_existing, error);
            if (error) Fail(writer, staged.Path, error.value());
        }
    }
    staged.File = std::fopen(staged.Path.c_str(), mode);
    if (!staged.File) Fail(writer, staged.Path, errno);
    return staged.File;
}

FILE* StorageContentStage::Create(const std::string& target, DiagnosticsWriter* writer) {
    auto it = Files.find(target);
    // The old handle is closed so Open opens the file again, and "w" truncates the staged file.
    if (it != Files.end() && it->second.File) {
        // A second "create" in one run starts the file anew.
        std::fclose(it->second.File);
        it->second.File = nullptr;
    }
    return Open(target, "w", false, writer);
}

FILE* StorageContentStage::Append(const std::string& target, DiagnosticsWriter* writer) {
    return Open(target, "a", true, writer);
}

bool StorageContentStage::Holds(const std::string& target) const {
    const auto it = Files.find(target);
    return it != Files.end() && it->second.File != nullptr;
}

void StorageContentStage::Commit(DiagnosticsWriter* writer) {
    for (auto& [target, staged] : Files) {
        if (!staged.File) continue;
        // errno is cleared so a failure here can be told apart from an earlier error; the flush's
        // errno is kept over the close's.
        errno = 0;
        const bool written = std::ferror(staged.File) == 0 && std::fflush(staged.File) == 0;
        int number = errno;
        const int closed = std::fclose(staged.File);
        if (number == 0) number = errno;
        staged.File = nullptr;
        // On failure the staged copy is deleted and the target is left untouched.
        if (!written || closed != 0) {
            std::remove(staged.Path.c_str());
            Fail(writer, target, number);
        }
        if (endstate::Active()) {
            // Part of the run's end state: renamed with all its other files.
            endstate::WritePath(target);
            endstate::Written(target);
            continue;
        }
        // The target is replaced only after its data has been flushed and closed.
        if (std::rename(staged.Path.c_str(), target.c_str()) != 0) {
            const int number = errno;
            std::remove(staged.Path.c_str());
            Fail(writer, target, number);
        }
    }
    // After clearing, the destructor's Discard finds nothing to delete.
    Files.clear();
}

void StorageContentStage::Discard() {
    for (auto& [target, staged] : Files) {
        if (staged.File) std::fclose(staged.File);
        staged.File = nullptr;
        if (!staged.Path.empty()) std::remove(staged.Path.c_str());
    }
    Files.clear();
}

void WriteStorageSection(StorageContentStage* shared, const std::string& path, const std::string& text, bool append,
                         DiagnosticsWriter* writer) {
    // Without a shared stage a local one is committed at once. With one, the file stays open for
    // later sections until its owner commits.
    StorageContentStage own;
    StorageContentStage& stage = shared ? *shared : own;
    // Append only continues a file this stage already holds; the first write of a target always
    // starts it anew, even when `append` is set.
    FILE* file = (append && stage.Holds(path)) ? stage.Append(path, writer) : stage.Create(path, writer);
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
        const std::string reason = LastSystemReason();
        if (writer) *writer << "FATAL: error writing storage content file " << path << reason << "[end-entry]";
        // Discard drops every staged file of the stage, other targets of a shared stage included.
        stage.Discard();
        throw 18;
    }
    if (!shared) own.Commit(writer);
}

StorageSectionReader::StorageSectionReader(const std::string& path, DiagnosticsWriter* writer)
    : File(std::fopen(path.c_str(), "rt")), FilePath(path), Writer(writer) {
    // A file that does not open leaves File null; NextLine then returns false, and nothing is
    // noted.
    if (File) endstate::NoteStateRead(path);
}

StorageSectionReader::~StorageSectionReader() {
    if (File) std::fclose(File);
}

bool StorageSectionReader::FindSection(const std::string& section) {
    // The search goes forward from the current line, so sections must be looked for in file order.
    // A line matches when it begins with `section`.
    while (NextLine())
        if (Line.rfind(section, 0) == 0) return true;
    return false;
}

bool StorageSectionReader::NextLine() {
    if (!File || !ReadTextLine(File, &Line)) return false;
    ++LineNumber;
    return true;
}

void StorageSectionReader::Mismatch(const std::string& label, const std::string& current, const std::string& stored,
                                    long line) const {
    if (Writer) {
        *Writer << "FATAL: error in storage file content reading " << label << ":\nvalue in actual control is:   "
                << current << "\nbut value in storage file is: " << stored << " in " << FilePath;
        if (line == 0) line = LineNumber;
        if (line > 0) *Writer << ", line " << line;
        *Writer << "\nRuvex throws..." << "[end-entry]";
    }
    throw 71;
}

void StorageSectionReader::ParseNumbers(const std::string& label, size_t count, double* target,
                                        size_t offset) const {
    // Parsing starts at `offset` within Line, and TakeWholeNumber moves `at` past each value. NaN
    // and infinity are refused here.
    const char* at = Line.c_str() + offset;
    for (size_t k = 0; k < count; ++k) {
        if (!TakeWholeNumber(&at, &target[k]) || !std::isfinite(target[k])) {
            Mismatch(label, std::to_string(count) + " values", Line);
        }
    }
    // After its values a line holds nothing or its comment: a value too
    // many is no match.
    while (*at == ' ' || *at == '\t') ++at;
    const char next = *at;
    // A digit, sign or dot after the last value counts as a value too many, for example count 2
    // with "1 2 3". Any other character, such as "(", ends the values.
    if ((next >= '0' && next <= '9') || next == '-' || next == '+' || next == '.') {
        Mismatch(label, std::to_string(count) + " values", Line);
    }
}

std::vector<double> StorageSectionReader::ParseNumbers(const std::string& label, size_t count, size_t offset) const {
    std::vector<double> values(count);
    ParseNumbers(label, count, values.data(), offset);
    return values;
}

void StorageSectionReader::ReadNumbers(const std::string& label, size_t count, double* target) {
    // A line that is missing is reported with "(missing)" as the stored value.
    if (!NextLine()) Mismatch(label, std::to_string(count) + " values", "(missing)");
    ParseNumbers(label, count, target);
}
