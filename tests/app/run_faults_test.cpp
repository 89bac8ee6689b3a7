// The real executable under the faults a user meets: a file-size limit with
// SIGXFSZ at its default action, a file that is a link to /dev/full, an
// output folder that is missing or cannot be written, an unwritable
// diagnostics path, and Ctrl-C or SIGTERM during the set-up, in the last step
// and while the end state is written. Each case checks the exit code, the
// console's FATAL or WARNING line (it names the file and the system's
// reason), that every finished step's rows are kept, and that the end state
// is whole or absent. Signals are sent when the run has said (on its console)
// that it has reached the moment; nothing waits for a fixed time.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/modapuzr.h"
#include "framework/model_settings.h"
#include "support/child_process.h"
#include "support/edited_example_run.h"
#include "support/test_support.h"

namespace app_run_faults_test {

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Under the sanitizers the runs are a day shorter; every moment stays.
const int Days = RunsInstrumented() ? 2 : 3;
const std::string LastStepLine = "run " + std::to_string(Days) + ".1.2019 23. h";

// The example started cold over the first days of 2019, with the
// progress line every `logHours` hours.
std::string Example(int logHours) {
    std::string control = ColdStart(ReadFile(ExampleBasinDir() + "/basin.ctl"));
    ReplaceOnce(control, "24                         # end hour\n31                         # end day\n"
                         "12                         # end month\n2020",
                "24\n" + std::to_string(Days) + "\n1\n2019");
    ReplaceOnce(control, "24                         # log interval [h]",
                std::to_string(logHours) + "                         # log interval [h]");
    return control;
}

// The state files of the end state (each written only by the teardown).
const char* const StateFiles[] = {"storage_content.txt_0", "surfrout_state.txt_0"};

// Whole: every state file; Absent: none; Either: all or none (a signal to end
// that meets the end-state write drops it, or finishes it once it is being
// put in place).
enum class EndState { Whole, Absent, Either };

struct Case {
    std::string name;
    int logHours = 24;
    // Prepares the folder (the example is in place) and the arguments.
    std::function<void(const TempDir&, std::vector<std::string>&)> prepare;
    long long fileSizeLimit = -1;
    std::string environment;
    int signal = 0;
    std::string signalWhen;  // the console text after which the signal is sent
    int code = 0;
    std::vector<std::string> console;  // texts of the console's FATAL or WARNING line
    int rows = Days;                   // daily statistics rows kept (-1: no step ran)
    EndState endState = EndState::Absent;
};

void CheckEveryMessageLine(const std::string& output) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        for (const char* word : {"FATAL", "WARNING"}) {
            const size_t at = line.find(std::string(word) + ":");
            if (at != std::string::npos) {
                EXPECT_EQ(at, 0u) << "not at the start of its line: " << line;
            }
        }
    }
}

void RunCase(const Case& c) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CopyExampleInput(dir);
    WriteFile(dir.file("basin.ctl"), Example(c.logHours));
    std::vector<std::string> arguments{"basin.ctl"};
    if (c.prepare) c.prepare(dir, arguments);

    std::string environment = "OMP_NUM_THREADS=2 " + c.environment;
    ChildProcess child(RuvexBinaryPath(), arguments, dir.path(), dir.file("console.txt"),
                       DefaultRunEnvironment(environment), c.fileSizeLimit);
    ASSERT_TRUE(child.Started());
    child.CloseInput();  // no terminal
    bool sent = true;
    if (c.signal != 0) {
        ASSERT_TRUE(child.WaitForOutput(c.signalWhen)) << child.Output();
        // A child that has already ended (a very slow test process) ran to
        // its end: nothing more to check for this case.
        sent = child.Signal(c.signal);
    }
    const int code = child.Wait();
    const std::string output = child.Output();
    if (!sent) {
        EXPECT_EQ(code, 0) << output;
        return;
    }
    EXPECT_EQ(code, c.code) << output;
    CheckEveryMessageLine(output);
    if (!c.console.empty()) {
        const std::string line = LineWith(output, c.console.front());
        EXPECT_TRUE(line.rfind("FATAL: ", 0) == 0 || line.rfind("WARNING: ", 0) == 0) << output;
        for (const std::string& text : c.console) EXPECT_NE(line.find(text), std::string::npos) << text << "\n" << output;
    }

    if (c.rows < 0) {
        // No step ran: no statistics row.
        // (A link to /dev/full is not read: it never ends.)
        if (fs::is_regular_file(fs::symlink_status(dir.file("output/etp.sta")))) {
            EXPECT_TRUE(StatisticsValueRows(dir.file("output/etp.sta")).empty());
        }
    } else if (fs::is_directory(dir.file("output"))) {
        const auto rows = StatisticsValueRows(dir.file("output/etp.sta"));
        EXPECT_EQ(rows.size(), static_cast<size_t>(c.rows)) << ReadFile(dir.file("output/etp.sta"));
        // The hourly discharge of every finished day (the last day's last
        // hour is routed after the soil model's stacks of that step).
        const std::string dayBeforeLast = "\n2019\t 1\t " + std::to_string(Days - 1) + "\t24\t";
        EXPECT_NE(ReadFile(dir.file("output/Qrouted.sta")).find(dayBeforeLast), std::string::npos);
    }
    if (fs::is_directory(dir.file("output"))) {
        int present = 0;
        for (const char* name : StateFiles) present += FileExists(dir.file(std::string("output/") + name)) ? 1 : 0;
        const int all = static_cast<int>(std::size(StateFiles));
        if (c.endState == EndState::Whole) {
            EXPECT_EQ(present, all);
        }
        if (c.endState == EndState::Absent) {
            EXPECT_EQ(present, 0);
        }
        if (c.endState == EndState::Either) {
            EXPECT_TRUE(present == 0 || present == all) << present;
        }
        for (const auto& entry : fs::directory_iterator(dir.file("output"))) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(".$tmp"), std::string::npos) << name;
            EXPECT_EQ(name.find(".$commit"), std::string::npos) << name;
        }
    }
}

}  // namespace

TEST(RunFaults, EachFailedWriteIsFatalAndNamesTheFileAndTheReason) {
    IgnoreSigpipe();
    const bool root = geteuid() == 0;
    const std::vector<Case> cases = {
        {"file-size limit, SIGXFSZ at its default: the last step's stacks are too large",
         24, nullptr, 200 * 1024, "", 0, "", 18,
         {"FATAL: write error output/theta.stk ! (18): File too large"}, Days, EndState::Absent},
        {"statistics file linked to /dev/full",
         24, [](const TempDir& dir, std::vector<std::string>&) {
             fs::create_symlink("/dev/full", dir.file("output/etp.sta"));
         },
         -1, "", 0, "", 18,
         {"FATAL: write error ", "etp.sta", "No space left on device", "etp.sta is incomplete: the rows of this write"},
         -1, EndState::Absent},
        {"modell_0.log linked to /dev/full",
         24, [](const TempDir& dir, std::vector<std::string>&) {
             fs::create_symlink("/dev/full", dir.file("modell_0.log"));
         },
         -1, "", 0, "", 18, {"FATAL: write error modell_0.log", "No space left on device"}, -1, EndState::Absent},
        {"missing output folder",
         24, [](const TempDir& dir, std::vector<std::string>&) { fs::remove_all(dir.file("output")); },
         -1, "", 0, "", 26, {"FATAL: error creating output/", "No such file or directory"}, -1, EndState::Absent},
        {root ? "output folder under a plain file" : "read-only output folder",
         24, [root](const TempDir& dir, std::vector<std::string>&) {
             if (root) {
                 // Root writes into a read-only folder; a folder that is a
                 // plain file refuses every user.
                 fs::remove_all(dir.file("output"));
                 WriteFile(dir.file("output"), "not a folder\n");
             } else {
                 fs::permissions(dir.file("output"), fs::perms::owner_read | fs::perms::owner_exec);
             }
         },
         -1, "", 0, "", 26, {"FATAL: error creating output/", root ? "Not a directory" : "Permission denied"}, -1,
         EndState::Absent},
        {"unwritable diagnostics path",
         24, [](const TempDir&, std::vector<std::string>& arguments) {
             arguments.push_back("-diagfile:no_such_folder/diag.xml");
         },
         -1, "", 0, "", 320 % 256, {"FATAL: cannot create the diagnostics file no_such_folder/diag.xml",
                              "No such file or directory"}, -1, EndState::Absent},
    };
    for (const Case& c : cases) RunCase(c);
}

TEST(RunFaults, CtrlCAndSigtermEndTheRunInOneWayEachAtEveryMoment) {
    IgnoreSigpipe();
    const std::vector<Case> cases = {
        {"Ctrl-C during the set-up", 24, nullptr, -1, "", SIGINT, "compiling symbols in control file", 130,
         {"FATAL: Ctrl-C during the set-up of basin.ctl"}, -1, EndState::Absent},
        {"SIGTERM during the set-up", 24, nullptr, -1, "", SIGTERM, "compiling symbols in control file", 143,
         {"FATAL: the run was told to end by SIGTERM during the set-up"}, -1, EndState::Absent},
        {"Ctrl-C in the last step", 1, nullptr, -1, "", SIGINT, LastStepLine, 99,
         {"WARNING: Ctrl-C "}, Days, EndState::Whole},
        {"SIGTERM in the last step", 1, nullptr, -1, "", SIGTERM, LastStepLine, 143,
         {"FATAL: the run was told to end by SIGTERM"}, Days, EndState::Either},
        {"Ctrl-C during the end-state write", 24, nullptr, -1, "RUVEX_STAGE_WAIT_AFTER=3", SIGINT,
         "end state write paused", 99,
         {"WARNING: Ctrl-C while the run wrote its end state: the end state was written whole"}, Days,
         EndState::Whole},
        {"SIGTERM during the end-state write", 24, nullptr, -1, "RUVEX_STAGE_WAIT_AFTER=3", SIGTERM,
         "end state write paused", 143, {"FATAL: the run was told to end by SIGTERM"}, Days, EndState::Absent},
    };
    for (const Case& c : cases) RunCase(c);
}

TEST(RunFaults, HelpAndVersionAreNoControlFiles) {
    TempDir dir;
    for (const char* option : {"-h", "--help", "--version"}) {
        SCOPED_TRACE(option);
        const RunResult r = RunRuvex(dir.path(), {option});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(std::string(option) == "--version" ? "Ruvex 1.0" : "-closeAfterDump"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("clsoe"), std::string::npos);
    }
    // No diagnostics file for a question about the program.
    EXPECT_FALSE(FileExists(dir.file("Ruvex_Diag.xml")));
}

TEST(RunFaults, DiagnosticsGoBesideTheControlFile) {
    TempDir dir;
    fs::create_directories(dir.file("runs"));
    WriteFile(dir.file("runs/missing_input.ctl"), "[output_interval]\n");
    const RunResult r = RunRuvex(dir.path(), {"runs/missing_input.ctl"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(FileExists(dir.file("runs/Ruvex_Diag.xml")));
    EXPECT_FALSE(FileExists(dir.file("Ruvex_Diag.xml")));
    // The console: the failure's own FATAL line and where the diagnostics
    // are, not the chain of the code through the program.
    EXPECT_EQ(r.output.find("caught"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("the diagnostics are in runs/Ruvex_Diag.xml"), std::string::npos) << r.output;
    const std::string xml = ReadFile(dir.file("runs/Ruvex_Diag.xml"));
    EXPECT_NE(xml.find("caught at top level!"), std::string::npos);
    EXPECT_NE(xml.find("Program aborted with exit code " + std::to_string(r.exitCode)), std::string::npos);
}

TEST(RunConsole, OneProgressLinePerDayAndNoErrorOnSuccess) {
    TempDir dir;
    CopyExampleInput(dir);
    WriteFile(dir.file("basin.ctl"), Example(24));
    const RunResult r = RunRuvex(dir.path(), {"basin.ctl"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::istringstream lines(r.output);
    std::string line;
    std::vector<std::string> progress;
    while (std::getline(lines, line)) {
        std::string lower = line;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(lower.find("error"), std::string::npos) << line;
        EXPECT_EQ(line.find("FATAL"), std::string::npos) << line;
        EXPECT_EQ(line.find("(time of meteo data)"), std::string::npos) << "a sub-model's line on the console";
        if (line.rfind("run ", 0) == 0) progress.push_back(line);
    }
    ASSERT_EQ(progress.size(), static_cast<size_t>(Days)) << r.output;
    for (int d = 1; d <= Days; ++d) {
        const std::string& p = progress[static_cast<size_t>(d - 1)];
        EXPECT_EQ(p.rfind("run " + std::to_string(d) + ".1.2019 24. h: ", 0), 0u) << p;
        EXPECT_NE(p.find(d < Days ? " left" : "100.0 % of the run done, finishing"), std::string::npos) << p;
    }
    // The sub-models' own lines are kept in the diagnostics file.
    EXPECT_NE(ReadFile(dir.file("Ruvex_Diag.xml")).find("(time of meteo data)"), std::string::npos);
}

TEST(RunConsole, ShareDoneAndTimeLeft) {
    ModelSettings s;
    s.StartYear = 2019, s.StartMonth = 1, s.StartDay = 1, s.StartHour = 0;
    s.EndYear = 2019, s.EndMonth = 1, s.EndDay = 5, s.EndHour = 0;  // 96 hours
    EXPECT_DOUBLE_EQ(RunShareDone(s, 0, 1, 1, 2019), 0.0);
    EXPECT_DOUBLE_EQ(RunShareDone(s, 24, 1, 1, 2019), 0.25);  // hour 24 is the next day's hour 0
    EXPECT_DOUBLE_EQ(RunShareDone(s, 0, 3, 1, 2019), 0.5);
    EXPECT_DOUBLE_EQ(RunShareDone(s, 12, 31, 12, 2018), 0.0);  // before the start
    EXPECT_DOUBLE_EQ(RunShareDone(s, 0, 6, 1, 2019), 1.0);
    s.EndYear = 2020, s.EndMonth = 3, s.EndDay = 1;  // across 29 February
    s.StartYear = 2020, s.StartMonth = 2, s.StartDay = 28;
    EXPECT_DOUBLE_EQ(RunShareDone(s, 0, 29, 2, 2020), 0.5);
    EXPECT_EQ(ProgressText(0.25, 60), "25.0 % of the run done, about 3 min 00 s left");
    EXPECT_EQ(ProgressText(0.5, 7200), "50.0 % of the run done, about 2 h 00 min left");
    EXPECT_EQ(ProgressText(0.9, 9), "90.0 % of the run done, about 1 s left");
    EXPECT_EQ(ProgressText(0, 0), "0.0 % of the run done, time left not known yet");
    EXPECT_EQ(ProgressText(1, 30), "100.0 % of the run done, finishing");
}

}  // namespace app_run_faults_test
