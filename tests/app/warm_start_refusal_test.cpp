// A warm start reads only a state that fits the run: written by a run of the
// same sub-models on the same elevation model, every file of it as its
// record lists it, the record's own lines whole, and every line of every
// state section by one rule (whole numbers, counts, ranges, places on the
// grid and subbasins of the run, no line twice). Each case starts the
// example's second day (three hours) from the whole state of its first day
// with one thing changed: it is refused with code 71 and a message naming
// what differs, or read with a WARNING where a WARNING is due; a refused
// start leaves the state, the inputs and the outputs of the run before it
// byte for byte as they were.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/end_state_stage.h"
#include "support/test_support.h"
#include "support/warm_start.h"

namespace app_warm_start_refusal_test {

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The example started cold over 1 January 2019.
std::string FirstDay() { return ExampleControlOver(OneDay); }

// The example's continuation from state/ over the hours 1 to 3 (or from
// `startHour` on) of 2 January 2019.
std::string Continuation(int startHour = 1) {
    std::string control =
        WithRunPeriod(ReadFile(ExampleBasinDir() + "/basin_continue.ctl"), {startHour, 2, 1, 2019, 3, 2, 1, 2019});
    ReplaceOnce(control, "InitialStateDirectory = output/", "InitialStateDirectory = state/");
    return control;
}

// `text` with `line` put in front of the first line that holds `marker`.
void InsertBefore(std::string& text, const std::string& marker, const std::string& line) {
    const size_t at = text.find(marker);
    ASSERT_NE(at, std::string::npos) << marker;
    text.insert(text.rfind('\n', at) + 1, line);
}

// `text` with `line` put after the line that holds `marker`.
void InsertAfter(std::string& text, const std::string& marker, const std::string& line) {
    const size_t at = text.find(marker);
    ASSERT_NE(at, std::string::npos) << marker;
    text.insert(text.find('\n', at) + 1, line);
}

void EditFile(const std::string& path, const std::function<void(std::string&)>& edit) {
    std::string text = ReadFile(path);
    edit(text);
    WriteFile(path, text);
}

// An ASCII grid's text with `height` added to every value that is not nodata.
std::string Raised(const std::string& grid, double height) {
    std::istringstream in(grid);
    std::string out, line;
    for (int k = 0; k < 6 && std::getline(in, line); ++k) out += line + "\n";
    while (std::getline(in, line)) {
        std::istringstream values(line);
        std::string token;
        bool first = true;
        while (values >> token) {
            out += first ? "" : " ";
            first = false;
            const double v = std::stod(token);
            std::ostringstream number;
            number.precision(17);
            number << (v == -9999 ? v : v + height);
            out += number.str();
        }
        out += "\n";
    }
    return out;
}

// An ASCII grid's text with its first value that is not nodata (and above
// 0) made nodata.
std::string WithHole(const std::string& grid) {
    size_t at = 0;
    for (int k = 0; k < 6; ++k) at = grid.find('\n', at) + 1;
    std::string out = grid;
    while (at < out.size()) {
        const size_t begin = out.find_first_not_of(" \t\n", at);
        if (begin == std::string::npos) break;
        const size_t end = out.find_first_of(" \t\n", begin);
        const std::string token = out.substr(begin, end - begin);
        if (token != "-9999" && std::stod(token) > 0) {
            out.replace(begin, token.size(), "-9999");
            return out;
        }
        at = end;
    }
    ADD_FAILURE() << "no cell with water";
    return out;
}

const char* const Tracers = "(tracers, each held as concentrations (evaporating): 1, as amounts: 0)";
const char* const FirstCarried = "(fill position and correction store";

struct Case {
    std::string name;
    std::function<void(const TempDir&)> prepare;  // on state/ and input/
    std::function<std::string()> control;         // null: Continuation()
    int code;
    std::vector<std::string> messages;  // each in the console
};

void RemoveRecord(const TempDir& dir) { fs::remove(dir.file("state/ruvex_end_state.txt")); }

// A line of the state's [unsatzon_model] or [routing_model] section added
// (the record removed, as a state edited by hand has none).
std::function<void(const TempDir&)> SoilLine(const std::string& line) {
    return [line](const TempDir& dir) {
        RemoveRecord(dir);
        EditFile(dir.file("state/storage_content.txt_0"), [&](std::string& text) { InsertAfter(text, Tracers, line); });
    };
}
std::function<void(const TempDir&)> RoutingLine(const std::string& line) {
    return [line](const TempDir& dir) {
        RemoveRecord(dir);
        EditFile(dir.file("state/storage_content.txt_0"),
                 [&](std::string& text) { InsertBefore(text, FirstCarried, line); });
    };
}

// The first `from` of the state file `file` made `to` (the record removed).
std::function<void(const TempDir&)> StateEdit(const std::string& file, const std::string& from, const std::string& to) {
    return [=](const TempDir& dir) {
        RemoveRecord(dir);
        EditFile(dir.file("state/" + file), [&](std::string& text) {
            const size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
        });
    };
}

void EditRecord(const TempDir& dir, const std::function<void(std::string&)>& edit) {
    EditFile(dir.file("state/ruvex_end_state.txt"), edit);
}

std::string LineOf(const std::string& text, const std::string& start) {
    const size_t at = text.find("\n" + start);
    if (at == std::string::npos) return std::string();
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// The names of the files that differ between `before` and `after` (removed
// or changed, and added unless `added` is false).
std::string Changed(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after,
                    bool added = true) {
    std::string names;
    for (const auto& [name, content] : before) {
        const auto now = after.find(name);
        if (now == after.end() || now->second != content) names += " " + name;
    }
    for (const auto& [name, content] : after)
        if (added && !before.count(name)) names += " " + name + " (new)";
    return names;
}

}  // namespace

TEST(WarmStartRefusal, AStateThatDoesNotFitIsRefusedNamingWhatDiffers) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(RunFirstDay(dir, FirstDay()));
    fs::rename(dir.file("input"), dir.file("pristine"));

    // The record names the sub-models and the elevation model of the state.
    const std::string record = ReadFile(dir.file("day1/ruvex_end_state.txt"));
    EXPECT_EQ(LineOf(record, "models "),
              "models evapotranspiration snow_model interception_model SiltingUpModel unsatzon_model "
              "SurfaceRoutingModel groundwater_flow routing_model");
    EXPECT_EQ(LineOf(record, "elevation model ").size(), std::string("elevation model ").size() + 16);
    // The subbasins owe no baseflow water at the end of the day, so that a
    // negative baseflow debt below is one the model never writes.
    EXPECT_NE(ReadFile(dir.file("day1/storage_content.txt_0")).find("\n0 0 0 (baseflow deficit [mm])"),
              std::string::npos);

    // The continuation from the whole state, whose outputs stand for those
    // of an earlier run in every case below.
    auto reset = [&]() {
        for (const char* name : {"state", "input", "output_continued"}) fs::remove_all(dir.file(name));
        fs::copy(dir.file("day1"), dir.file("state"));
        fs::copy(dir.file("pristine"), dir.file("input"), fs::copy_options::recursive);
    };
    reset();
    fs::create_directories(dir.file("output_continued"));
    WriteFile(dir.file("continue.ctl"), Continuation());
    const RunResult good = RunRuvex(dir.path(), {"continue.ctl"}, "OMP_NUM_THREADS=2");
    ASSERT_EQ(good.exitCode, 0) << good.output;
    EXPECT_EQ(good.output.find("WARNING: the state in state/"), std::string::npos) << good.output;
    EXPECT_EQ(good.output.find("is of an earlier version"), std::string::npos) << good.output;
    fs::rename(dir.file("output_continued"), dir.file("earlier"));

    // A count, code or formulation line holds its values and its comment,
    // nothing more; the message names the file, the line and its number.
    const std::string content = "FATAL: error in storage file content reading state/storage_content.txt_0, line ";
    const std::string surface = "FATAL: error in storage file content reading state/surfrout_state.txt_0, line ";
    const std::vector<Case> cases = {
        {"the snow section's count of subbasins with a second value",
         StateEdit("storage_content.txt_0", "[snow_model]\n3 (", "[snow_model]\n3 3 ("), nullptr, 71,
         {content, "(\"3 3 (number of subasins)\")"}},
        {"the soil section's count of subbasins with a second value",
         StateEdit("storage_content.txt_0", "[unsatzon_model]\n3 (", "[unsatzon_model]\n3 1 ("), nullptr, 71,
         {content, "(\"3 1 (number of subasins)\")"}},
        {"the soil section's subbasin codes with a code too many",
         StateEdit("storage_content.txt_0", "1\t2\t3\t(code)", "1\t2\t3\t4\t(code)"), nullptr, 71,
         {content, "(\"1\t2\t3\t4\t(code)\")"}},
        {"the soil section's zone and maxzeit with a value too many",
         StateEdit("storage_content.txt_0", "\n1 2 (zone 1 and maxzeit)", "\n1 2 2 (zone 1 and maxzeit)"), nullptr,
         71, {content, "(\"1 2 2 (zone 1 and maxzeit)\")"}},
        {"the soil section's block tracer with a second value",
         StateEdit("storage_content.txt_0", "\n0 (0=runoff", "\n0 0 (0=runoff"), nullptr, 71,
         {content, "(\"0 0 (0=runoff, 1...9 = tracers)\")"}},
        {"surface routing's count of subbasins with a second value",
         StateEdit("surfrout_state.txt_0", "[SurfaceRoutingModel]\n3 (", "[SurfaceRoutingModel]\n3 3 ("), nullptr, 71,
         {surface, "line 2 (\"3 3 (number of subasins)\")"}},
        {"surface routing's block tracer with a second value",
         StateEdit("surfrout_state.txt_0", "\n0 (0=runoff", "\n0 1 (0=runoff"), nullptr, 71,
         {surface, "line 4 (\"0 1 (0=runoff, 1...9 = tracers)\")"}},
        {"surface routing's zone and maxzeit with a value too many",
         StateEdit("surfrout_state.txt_0", "\n1 2 (zone 1", "\n1 2 7 (zone 1"), nullptr, 71,
         {surface, "line 5 (\"1 2 7 (zone 1 and maxzeit)\")"}},
        {"the routing section's tracer count 2x",
         StateEdit("storage_content.txt_0", "[routing_model]\n2 chl", "[routing_model]\n2x chl"), nullptr, 71,
         {content + "2 (\"2x chl 0 tri 1 (", "the number of tracers must be one whole value"}},
        {"the routing section's tracer count 2e308",
         StateEdit("storage_content.txt_0", "[routing_model]\n2 chl", "[routing_model]\n2e308 chl"), nullptr, 71,
         {content + "2 (\"2e308 chl 0 tri 1 ("}},
        {"the groundwater off, the state holds the aquifer", nullptr,
         [] { return SetSectionSwitch(Continuation(), "groundwater_flow", 0); }, 71,
         {"FATAL: error in storage file content reading: the state in state/ was written by a run of other "
          "sub-models (state/ruvex_end_state.txt: [groundwater_flow] on in the state, off in this run)"}},
        {"the groundwater on, the state written without it",
         [](const TempDir& d) {
             EditRecord(d, [](std::string& text) { ReplaceOnce(text, " groundwater_flow routing_model", " routing_model"); });
             fs::remove(d.file("state/gw_head_1.asc"));
         },
         nullptr, 71, {"[groundwater_flow] on in this run, off in the state"}},
        {"the elevation model raised by 100 m",
         [](const TempDir& d) { WriteFile(d.file("input/dem.asc"), Raised(ReadFile(d.file("input/dem.asc")), 100)); },
         nullptr, 71,
         {"FATAL: error in storage file content reading: the state in state/ stands on another elevation model"}},
        {"the surface storage changed",
         [](const TempDir& d) { EditFile(d.file("state/surfstor.asc"), [](std::string& t) { t += "\n"; }); }, nullptr,
         71, {"the state file state/surfstor.asc is not the one recorded in state/ruvex_end_state.txt"}},
        {"the groundwater level changed",
         [](const TempDir& d) { EditFile(d.file("state/gwlevel.asc"), [](std::string& t) { t += "\n"; }); }, nullptr,
         71, {"the state file state/gwlevel.asc is not the one recorded in state/ruvex_end_state.txt"}},
        {"the record's state fingerprint changed",
         [](const TempDir& d) {
             EditRecord(d, [](std::string& t) { t.replace(t.find("\nstate ") + 7, 16, "0123456789abcdef"); });
         },
         nullptr, 71, {"state/ruvex_end_state.txt does not agree with itself: its state 0123456789abcdef"}},
        {"the record's date malformed",
         [](const TempDir& d) {
             EditRecord(d, [](std::string& t) { ReplaceOnce(t, "last step 1.1.2019 24. h", "last step 1.13.2019 24. h"); });
         },
         nullptr, 71, {"the date of the last step \"1.13.2019 24. h\" is no date"}},
        {"a start at another date than the step after the state's", nullptr, [] { return Continuation(2); }, 0,
         // One WARNING for the cause, from the soil model's state or from the
         // end state's record, whichever reads the date first.
         {"WARNING: the state in state/", " belongs to 1.1.2019 24. h",
          ", but this run starts at 2.1.2019 2. h and not at the step after it"}},
        {"a record of the earlier format",
         [](const TempDir& d) {
             EditRecord(d, [](std::string& t) {
                 for (const char* key : {"\nmodels ", "\nelevation model "}) {
                     const size_t at = t.find(key);
                     t.erase(at, t.find('\n', at + 1) - at);
                 }
             });
         },
         nullptr, 0, {"WARNING: the record state/ruvex_end_state.txt is of an earlier version"}},
        {"owed pump loads below 0", SoilLine("40 30 -1 0 (irrigation loads owed by the pumps of cell)\n"), nullptr,
         71,
         {"owed irrigation loads in state/storage_content.txt_0 (line \"40 30 -1 0 (irrigation loads owed by the "
          "pumps of cell)\"): load -1 is below 0"}},
        {"owed pump loads on a cell without pumps",
         SoilLine("1 1 0.5 0.5 (irrigation loads owed by the pumps of cell)\n"), nullptr, 71,
         {"the cell in row 1, column 1 has no pumps that water it from the aquifer in this run"}},
        {"a baseflow debt below 0 where no baseflow water is owed",
         SoilLine("1 -1000000000 0 (irrigation loads owed by the baseflow of subbasin)\n"), nullptr, 71,
         {"load -1e+09 is below 0 while the subbasin owes no baseflow water"}},
        {"a baseflow debt given twice",
         SoilLine("1 0.5 0.5 (irrigation loads owed by the baseflow of subbasin)\n"
                  "1 0.5 0.5 (irrigation loads owed by the baseflow of subbasin)\n"),
         nullptr, 71, {"a second line of the same subbasin"}},
        {"a carried load beyond any load", RoutingLine("1 1e300 0 (carried irrigation loads of subbasin)\n"), nullptr,
         71,
         {"FATAL: error reading carried flows in file state/storage_content.txt_0, line ",
          "(line \"1 1e300 0 (carried irrigation loads of subbasin)\"): value 1e+300 is no load"}},
        {"a carried withdrawal below 0",
         RoutingLine("2 0 -0.5 (carried irrigation and soil withdrawals of subbasin)\n"), nullptr, 71,
         {"value -0.5 is below 0"}},
        {"carried withdrawals with a value too many",
         RoutingLine("2 0.5 0.3 0.1 (carried irrigation and soil withdrawals of subbasin)\n"), nullptr, 71,
         {"3 values after the subbasin, 2 expected"}},
        {"carried withdrawals of subbasin 1.5",
         RoutingLine("1.5 0.3 0.2 (carried irrigation and soil withdrawals of subbasin)\n"), nullptr, 71,
         {"subbasin 1.5 is none of this run (1 to 3)"}},
        {"carried withdrawals given twice",
         RoutingLine("2 0.5 0.3 (carried irrigation and soil withdrawals of subbasin)\n"
                     "2 0.5 0.3 (carried irrigation and soil withdrawals of subbasin)\n"),
         nullptr, 71, {"a second line of the same kind and place"}},
        {"a hole in the lower layer's mixing water",
         [](const TempDir& d) {
             RemoveRecord(d);
             const std::string path = d.file("state/gw_head_2_mixing_water.asc");
             WriteFile(path, WithHole(ReadFile(path)));
         },
         nullptr, 71,
         {"FATAL: error in storage file content reading state/gw_head_2_mixing_water.asc: the water of the tracer "
          "mixing of layer 2 is nodata in the cell in row"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        fs::copy(dir.file("earlier"), dir.file("output_continued"));
        if (c.prepare) c.prepare(dir);
        WriteFile(dir.file("continue.ctl"), c.control ? c.control() : Continuation());
        const auto state = FolderFiles(dir.file("state"));
        const auto input = FolderFiles(dir.file("input"));
        const RunResult run = RunRuvex(dir.path(), {"continue.ctl"}, "OMP_NUM_THREADS=2");
        const std::string tail = run.output.substr(run.output.size() > 3000 ? run.output.size() - 3000 : 0);
        EXPECT_EQ(run.exitCode, c.code) << tail;
        for (const std::string& message : c.messages) {
            EXPECT_NE(run.output.find(message), std::string::npos)
                << message << "\n" << tail;
        }
        // A state of another date is named once, not by each of its readers.
        const size_t date = run.output.find("and not at the step after it");
        if (date != std::string::npos) {
            EXPECT_EQ(run.output.find("and not at the step after it", date + 1), std::string::npos) << tail;
        }
        EXPECT_EQ(Changed(state, FolderFiles(dir.file("state"))), "");
        // (The set-up keeps the grids it derives from the zone grid and the
        // elevation model beside them, "dem.$sl" and the like.)
        EXPECT_EQ(Changed(input, FolderFiles(dir.file("input")), false), "");
        if (c.code != 0) {
            // Refused before the first step: the outputs of the run before
            // stay as they were.
            EXPECT_EQ(Changed(FolderFiles(dir.file("earlier")), FolderFiles(dir.file("output_continued"))), "");
        }
    }
}

}  // namespace app_warm_start_refusal_test
