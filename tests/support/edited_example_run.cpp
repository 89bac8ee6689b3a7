/*
 * Builds edited control texts and input files from the example basin, runs the executable on a
 * fresh copy, and collects what the checks need. A case flows through ExampleControlOver, then
 * Edited, then RunEditedExample, which writes the text as basin.ctl, applies file changes, runs,
 * and reads back the diagnostics and outputs. The remaining helpers locate text and lines in that
 * output and turn them into gtest expectations.
 */
#include "support/edited_example_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace testsupport {

namespace fs = std::filesystem;

std::string ExampleControlOver(const RunPeriod& period, bool warm) {
    const std::string original = ReadFile(ExampleBasinDir() + "/basin.ctl");
    // The cold start is applied to the example's own text before the period is set.
    return WithRunPeriod(warm ? original : ColdStart(original), period);
}

std::string Edited(std::string control, const ControlEdits& edits) {
    // Edits apply in order, so a later `from` is looked for in the text the earlier edits left.
    for (const auto& [from, to] : edits) {
        if (from.empty())
            control += to;
        else
            ReplaceOnce(control, from, to);
    }
    return control;
}

void ReplaceInFile(const std::string& path, const std::string& from, const std::string& to) {
    std::string text = ReadFile(path);
    const size_t at = text.find(from);
    // An ASSERT in a void function returns at once on failure, so the file is left unwritten.
    ASSERT_NE(at, std::string::npos) << path << ": " << from;
    text.replace(at, from.size(), to);
    WriteFile(path, text);
}

void ChangeFiles(const TempDir& dir, const std::vector<std::pair<std::string, FileChange>>& changes) {
    // Entries run in order; naming one file twice applies both changes, the second to the first's
    // result.
    for (const auto& [name, change] : changes) WriteFile(dir.file(name), change(ReadFile(dir.file(name))));
}

ExampleRun RunEditedExample(const std::string& control, const ExampleRunOptions& options) {
    TempDir dir;
    CopyExampleInput(dir);
    WriteFile(dir.file("basin.ctl"), control);
    // Runs after basin.ctl is written, so a file change may also rewrite the control file.
    if (options.files) options.files(dir);
    std::string start = dir.path();
    std::string controlFile = "basin.ctl";
    if (options.from) {
        start = dir.file(options.from);
        fs::create_directories(start);
        // The diagnostics are still read from the run folder's root below, not from `start`.
        controlFile = "../basin.ctl";
    }
    ExampleRun run;
    run.start = fs::canonical(start).string();
    run.result = RunRuvex(start, {controlFile});
    run.diagnostics = ReadFile(dir.file("Ruvex_Diag.xml"));
    // Level 2 keeps FATAL, ERROR and WARNING entries.
    run.messages = DiagEntries(run.diagnostics, 2);
    if (options.outputs) run.outputs = OutputFiles(dir);
    return run;
}

std::string DiagEntries(const std::string& diagnostics, int highestLevel) {
    std::string text;
    for (const DiagLine& line : DiagLines(diagnostics)) {
        if (line.level <= highestLevel) text += XmlUnescaped(line.description) + "\n";
    }
    return text;
}

long LineOf(const std::string& text, const std::string& part) {
    const size_t at = text.find(part);
    if (at == std::string::npos) return 0;
    return 1 + static_cast<long>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

std::string LineWith(const std::string& text, const std::string& part) {
    const size_t at = text.find(part);
    if (at == std::string::npos) return std::string();
    const size_t begin = text.rfind('\n', at);
    const size_t end = text.find('\n', at);
    // On the first line `begin` is npos, and the unsigned `end - begin - 1` wraps to `end`, the
    // line's own length; "ab\ncd", "d": begin 2, end npos, substr(3, npos) gives "cd".
    return text.substr(begin == std::string::npos ? 0 : begin + 1,
                       end == std::string::npos ? std::string::npos : end - begin - 1);
}

std::string WithMark(std::string text, const std::string& mark, const std::string& value) {
    const size_t at = text.find(mark);
    if (at != std::string::npos) text.replace(at, mark.size(), value);
    return text;
}

std::string WithEditLine(const std::string& message, const std::string& control, const ControlEdits& edits) {
    if (message.find("%LINE%") == std::string::npos) return message;
    // With no edits the mark becomes empty; a last new text not found in `control` gives "0".
    return WithMark(message, "%LINE%", edits.empty() ? "" : std::to_string(LineOf(control, edits.back().second)));
}

void ExpectEachIn(const std::string& text, const std::vector<std::string>& parts) {
    for (const std::string& part : parts)
        EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part << "\n" << text;
}

void ExpectMessagesNamingLine(const std::string& text, std::vector<std::string> messages, const std::string& control,
                              const std::string& lineOf) {
    if (!lineOf.empty()) {
        const long line = LineOf(control, lineOf);
        EXPECT_GT(line, 0) << lineOf;
        messages.push_back("basin.ctl, line " + std::to_string(line));
    }
    ExpectEachIn(text, messages);
}

void ExpectNoneIn(const std::string& text, const std::vector<std::string>& parts) {
    for (const std::string& part : parts)
        EXPECT_EQ(text.find(part), std::string::npos) << "unexpected: " << part << "\n" << text;
}

void ExpectAborted(const std::string& diagnostics, int code) {
    EXPECT_NE(diagnostics.find("Program aborted with exit code " + std::to_string(code)), std::string::npos)
        << diagnostics;
}

void ExpectSameOutputs(const std::map<std::string, std::string>& outputs,
                       const std::map<std::string, std::string>& reference) {
    // The size check is what catches extra files in `outputs`; the loop only covers names in
    // `reference`.
    EXPECT_EQ(outputs.size(), reference.size());
    for (const auto& [name, content] : reference) {
        const auto it = outputs.find(name);
        if (it == outputs.end()) {
            ADD_FAILURE() << "no output " << name;
            continue;
        }
        EXPECT_TRUE(it->second == content) << "the output " << name << " differs";
    }
}

ExampleRun RunExampleCase(const ExampleCase& c, std::string* control) {
    const std::string text = Edited(ExampleControlOver(ThreeHours, c.warm), c.edits);
    if (control) *control = text;
    ExampleRun run = RunEditedExample(text, {c.files});
    // Only the low byte reaches the shell: a code of 257 expects exit code 1.
    EXPECT_EQ(run.result.exitCode, c.code & 0xff) << run.result.output;
    return run;
}

}  // namespace testsupport
