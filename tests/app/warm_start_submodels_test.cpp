// A warm start refuses only where the state it reads depends on what
// differs from the run that wrote it, and says so before any state file is
// read; every line of the routing's state section is one the section holds.
// Each case starts the example's second day (three hours) from the state of
// a first day run without interception, with one thing changed.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/warm_start.h"

namespace app_warm_start_submodels_test {

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// These two lines are the interception section's storages-read line as the continuation's control
// spells it, with 1 and with 0. Continuation swaps the first for the second, and some cases swap
// it back so the interception would read a state the first day never wrote. The text after the
// value has to match the control's line as written.
const char* const InterceptionRead = "1                          # storages are read\n";
const char* const InterceptionCold = "0                          # storages are read\n";

// In the first day's control the interception section is switched to 0. Its end record therefore
// shows the interception off, and any continuation with it on differs from that record.
std::string FirstDay() { return SetSectionSwitch(ExampleControlOver(OneDay), "interception_model", 0); }

// The continuation from state/, the interception on and started empty.
std::string Continuation() {
    // This is the continuation's control, set to the three hours of the second day.
    std::string control =
        WithRunPeriod(ReadFile(ExampleBasinDir() + "/basin_continue.ctl"), {1, 2, 1, 2019, 3, 2, 1, 2019});
    // The continuation reads from state/, the copy of day1/ that reset() makes. Cases can then
    // edit or delete state files without touching the first day's own output.
    ReplaceOnce(control, "InitialStateDirectory = output/", "InitialStateDirectory = state/");
    ReplaceOnce(control, InterceptionRead, InterceptionCold);
    return control;
}

// Reads the whole file, hands the text to `edit`, and writes the result back.
void EditFile(const std::string& path, const std::function<void(std::string&)>& edit) {
    std::string text = ReadFile(path);
    edit(text);
    WriteFile(path, text);
}

// A state file edited by hand has no record.
void Unrecorded(const TempDir& dir) { fs::remove(dir.file("state/ruvex_end_state.txt")); }

// The record is removed first, so a hand-edited state is read as a state without a record. By
// default the edit goes to storage_content.txt_0, which holds the routing section's lines.
void EditState(const TempDir& dir, const std::function<void(std::string&)>& edit,
               const std::string& file = "state/storage_content.txt_0") {
    Unrecorded(dir);
    EditFile(dir.file(file), edit);
}

// The statistics the continuation wrote.
std::map<std::string, std::string> Statistics(const std::string& folder) {
    // Keeps only files whose names end in ".sta" (and are longer than those four characters),
    // keyed by name. Two runs' statistics can then be compared whole with map equality.
    std::map<std::string, std::string> files;
    for (const auto& [name, content] : FolderFiles(folder))
        if (name.size() > 4 && name.substr(name.size() - 4) == ".sta") files[name] = content;
    return files;
}

// A case prepares state/ after reset(), uses Continuation() when `control` is null, and expects an
// exit code. Every string in `messages` must appear on the console, and no string in `absent` may
// appear.
struct Case {
    std::string name;
    std::function<void(const TempDir&)> prepare;  // on state/
    std::function<std::string()> control;         // null: Continuation()
    int code;
    std::vector<std::string> messages;  // each in the console
    std::vector<std::string> absent;    // none in the console
};

// The comment head of the routing section's first fill-position line. Cases insert a line before
// the line that holds it, or damage the head itself.
const char* const FirstFill = "(fill position and correction store";

}  // namespace

TEST(WarmStartSubModels, RefusedOnlyWhereTheStateDependsOnWhatDiffers) {
    TempDir dir;
    // The first day writes day1/. Its record must list soil heat on and the two tracers, because
    // later cases flip or compare exactly these lines.
    ASSERT_NO_FATAL_FAILURE(RunFirstDay(dir, FirstDay()));
    const std::string record = ReadFile(dir.file("day1/ruvex_end_state.txt"));
    EXPECT_NE(record.find("\nsoil heat 1\n"), std::string::npos) << record;
    EXPECT_NE(record.find("\ntracers chl 0 tri 1\n"), std::string::npos) << record;

    // Before each case, state/ becomes a fresh copy of day1/ and output_continued/ starts empty.
    // Without this, one case's edits, removals or statistics would carry into the next.
    auto reset = [&]() {
        for (const char* name : {"state", "output_continued"}) fs::remove_all(dir.file(name));
        fs::copy(dir.file("day1"), dir.file("state"));
        fs::create_directories(dir.file("output_continued"));
    };
    // When a refusal case's console lacks this text, the refusal came before any state file was
    // looked for.
    const std::string stop = "error opening";  // no state file is looked for before the refusal
    const std::vector<Case> cases = {
        {"the interception switched on, started empty", nullptr, nullptr, 0,
         {"WARNING: [interception_model] is on in this run and was off in the run that wrote the state in state/ "
          "(state/ruvex_end_state.txt): it starts empty, as at a cold start"},
         {"FATAL"}},
        {"the interception switched on, its state read",
         nullptr,
         [] {
             // Same continuation, but the interception is told to read its storages, which the
             // state does not hold.
             std::string control = Continuation();
             ReplaceOnce(control, InterceptionCold, InterceptionRead);
             return control;
         },
         71,
         {"FATAL: error in storage file content reading: the state in state/ was written by a run of other "
          "sub-models (state/ruvex_end_state.txt: [interception_model] on in this run, off in the state); "
          "[interception_model] would read a state that the state does not hold"},
         {stop}},
        // The refusal comes before any state file is opened: a state file of
        // a sub-model built earlier that is missing is not what is named.
        {"the interception switched on, its state read, the snow's state missing",
         [](const TempDir& d) { fs::remove(d.file("state/snowstorage_solid.asc")); },
         [] {
             std::string control = Continuation();
             ReplaceOnce(control, InterceptionCold, InterceptionRead);
             return control;
         },
         71,
         {"(state/ruvex_end_state.txt: [interception_model] on in this run, off in the state); "
          "[interception_model] would read a state that the state does not hold"},
         {stop, "snowstorage_solid"}},
        {"surface routing switched on, its state read, the snow's and interception's state missing",
         [](const TempDir& d) {
             // Dropping " SurfaceRoutingModel" from the record makes the state look written
             // without surface routing. The snow and interception files are deleted to show the
             // refusal names surface routing instead of a missing file.
             EditFile(d.file("state/ruvex_end_state.txt"),
                      [](std::string& t) { ReplaceOnce(t, " SurfaceRoutingModel", ""); });
             fs::remove(d.file("state/snowstorage_solid.asc"));
             fs::remove(d.file("state/disposition.asc"));
         },
         nullptr, 71,
         {"[SurfaceRoutingModel], [interception_model] on in this run, off in the state); "
          "[SurfaceRoutingModel] would read a state that the state does not hold"},
         {stop}},
        {"soil heat off, the state written with it", nullptr,
         [] { return SetSectionSwitch(Continuation(), "heat_transfer", 0); }, 0,
         {"WARNING: the state in state/ was written with [heat_transfer] on, which is off in this run: its part of "
          "the state (no water) is not used"},
         {"FATAL"}},
        {"soil heat on, the state written without it",
         [](const TempDir& d) {
             // With soil heat 0 in the record, this run's heat transfer is the difference. The
             // refusal then names the soil temperatures.
             EditFile(d.file("state/ruvex_end_state.txt"),
                      [](std::string& t) { ReplaceOnce(t, "\nsoil heat 1\n", "\nsoil heat 0\n"); });
         },
         nullptr, 71,
         {"(state/ruvex_end_state.txt: [heat_transfer], [interception_model] on in this run, off in the state); the "
          "soil model would read "
          "soil temperatures that the state does not hold"},
         {stop}},
        {"surface routing and silting-up on, the state written without them",
         [](const TempDir& d) {
             // Both sub-models are removed from the record, and the expected message names
             // silting-up as the one that would read a missing state.
             EditFile(d.file("state/ruvex_end_state.txt"), [](std::string& t) {
                 ReplaceOnce(t, " SiltingUpModel", "");
                 ReplaceOnce(t, " SurfaceRoutingModel", "");
             });
             fs::remove(d.file("state/disposition.asc"));
         },
         nullptr, 71,
         {"[SiltingUpModel], [SurfaceRoutingModel], [interception_model] on in this run, off in the state); "
          "[SiltingUpModel] would read a state that the state does not hold"},
         {stop}},
        {"surface routing off, the state keeps its water", nullptr,
         [] { return SetSectionSwitch(Continuation(), "SurfaceRoutingModel", 0); }, 71,
         {"[SurfaceRoutingModel] on in the state, off in this run); this run would drop the water the state keeps"},
         {stop}},
        {"a tracer renamed", nullptr,
         [] {
             std::string control = Continuation();
             // Renaming the tracer line in the control gives this run the tracers "chl 0 nit 1"
             // against the record's "chl 0 tri 1".
             ReplaceOnce(control, "\nTritium radioactive", "\nNitsnow radioactive");
             return control;
         },
         71,
         {"holds other tracers than [substance_transport] of this run (state/ruvex_end_state.txt: tracers \"chl 0 tri "
          "1\", this run's \"chl 0 nit 1\"): tracer \"nit\" of this run is not in the state"},
         {stop}},
        {"a routing state line nobody writes",
         [](const TempDir& d) {
             // rfind of the newline before FirstFill, plus one, is the start of that line, so the
             // new line goes just above it. If no newline came before, rfind gives npos, and npos
             // + 1 wraps to 0, which is the file's start.
             EditState(d, [](std::string& t) {
                 const size_t at = t.find(FirstFill);
                 t.insert(t.rfind('\n', at) + 1, "1 1 1 7 (a line of no kind)\n");
             });
         },
         nullptr, 71,
         {"FATAL: error in storage file content reading state/storage_content.txt_0, line ",
          " (\"1 1 1 7 (a line of no kind)\"): no line the section [routing_model] holds for this run"},
         {}},
        {"a routing state line damaged",
         [](const TempDir& d) { EditState(d, [](std::string& t) { ReplaceOnce(t, FirstFill, "(fill posit"); }); },
         nullptr, 71, {"no line the section [routing_model] holds for this run"}, {}},
        {"a carried irrigation load of 1e30",
         [](const TempDir& d) {
             // The inserted line has the carried-irrigation form, with a load of 1e30 that the
             // reader must refuse as no load.
             EditState(d, [](std::string& t) {
                 const size_t at = t.find(FirstFill);
                 t.insert(t.rfind('\n', at) + 1, "1 1e30 0 (carried irrigation loads of subbasin)\n");
             });
         },
         nullptr, 71, {"(line \"1 1e30 0 (carried irrigation loads of subbasin)\"): value 1e+30 is no load"}, {}},
        {"a flow velocity of 1e308",
         [](const TempDir& d) {
             // This edit finds the line after the velocity-count line and replaces its last
             // space-separated value with 1e308. For example, "... 0 0\n" becomes "... 0 1e308\n".
             // It works on the surface routing state, not the default file.
             EditState(d, [](std::string& t) {
                 const size_t marker = t.find("(cells with flow velocities)");
                 ASSERT_NE(marker, std::string::npos);
                 const size_t begin = t.find('\n', marker) + 1;
                 const size_t end = t.find('\n', begin);
                 const size_t last = t.rfind(' ', end);
                 t.replace(last + 1, end - last - 1, "1e308");
             }, "state/surfrout_state.txt_0");
         },
         nullptr, 71, {"holds the velocity 1e+308, outside 0 to 10000 m/s"}, {}},
    };
    // Filled inside the loop with the statistics of the started-empty case only. The comparison
    // after the loop uses it.
    std::map<std::string, std::string> empty;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        if (c.prepare) c.prepare(dir);
        // A null `control` means the plain Continuation().
        WriteFile(dir.file("continue.ctl"), c.control ? c.control() : Continuation());
        const RunResult run = RunRuvex(dir.path(), {"continue.ctl"}, "OMP_NUM_THREADS=2");
        // Only the last 3000 characters of the console are kept for failure messages; shorter
        // output is kept whole.
        const std::string tail = run.output.substr(run.output.size() > 3000 ? run.output.size() - 3000 : 0);
        EXPECT_EQ(run.exitCode, c.code) << tail;
        for (const std::string& message : c.messages)
            EXPECT_NE(run.output.find(message), std::string::npos) << message << "\n" << tail;
        for (const std::string& message : c.absent)
            EXPECT_EQ(run.output.find(message), std::string::npos) << message << "\n" << tail;
        // This matches on the case's name, so renaming that case leaves `empty` unfilled. The
        // EXPECT_FALSE below then fails.
        if (c.name == "the interception switched on, started empty") empty = Statistics(dir.file("output_continued"));
    }

    // The interception switched on from a state without it runs as the same
    // run does from the state unchecked (a state of an earlier version).
    reset();
    // The same continuation with the record removed, so nothing compares sub-models. Its .sta
    // files must equal those of the started-empty case, showing that the warning path runs the
    // model just as the unchecked start does.
    Unrecorded(dir);
    WriteFile(dir.file("continue.ctl"), Continuation());
    const RunResult unchecked = RunRuvex(dir.path(), {"continue.ctl"}, "OMP_NUM_THREADS=2");
    ASSERT_EQ(unchecked.exitCode, 0) << unchecked.output;
    EXPECT_FALSE(empty.empty());
    EXPECT_TRUE(Statistics(dir.file("output_continued")) == empty);
}

}  // namespace app_warm_start_submodels_test
