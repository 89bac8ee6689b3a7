/*
 * Rewrites the example basin's control text for tests that change one part of it. It can switch
 * sub-model sections off together with the sections that depend on them, swap the fixed glacier
 * grid for the yearly-changing one, replace the snow method line, add a switched-off lake section,
 * and add a zero spin-up section. Each function takes the whole text and returns a new one, built
 * on SetSectionSwitch, AddStandardGrids and RemoveStandardGrids. Except SwitchOffWithDependents,
 * each throws std::runtime_error when the text it expects is not there.
 */
#include "support/example_switches.h"

#include <sstream>
#include <stdexcept>
#include <utility>

#include "support/test_support.h"

namespace testsupport {

std::string SwitchOffWithDependents(const std::string& control, const std::vector<std::string>& sections) {
    // Switching off a key section queues its users. For example, {"unsatzon_model"} sets five more
    // sections to 0, and routing_model then queues irrigation a second time; setting a switch to 0
    // twice changes nothing. The table has no cycle, so the worklist ends.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> dependents = {
        {"unsatzon_model", {"SurfaceRoutingModel", "SiltingUpModel", "groundwater_flow", "irrigation", "routing_model"}},
        {"routing_model", {"irrigation"}},
    };
    std::string text = control;
    std::vector<std::string> pending = sections;
    // The worklist runs last in, first out; the order does not matter because each section only
    // gets 0. SetSectionSwitch leaves sections that are absent from the text untouched.
    while (!pending.empty()) {
        const std::string section = pending.back();
        pending.pop_back();
        text = SetSectionSwitch(text, section, 0);
        for (const auto& [owner, users] : dependents)
            if (owner == section) pending.insert(pending.end(), users.begin(), users.end());
    }
    return text;
}

std::string WithDynamicGlacier(const std::string& control) {
    // The trailing newline makes the header match only as a whole line.
    if (control.find("[ice_firn]\n") == std::string::npos) throw std::runtime_error("no [ice_firn] in the control text");
    // The fixed glacier line is dropped and the count lowered by one; the two lines added below
    // raise it by two, counted by their newlines.
    std::string text = RemoveStandardGrids(control, {"ice_firn.asc"});
    text = AddStandardGrids(text,
                            "glacier.asc GlacierizedCells fillcode = 0 writecode = 3 statfile = glacier.sta statcode = 0\n"
                            "glacier_codes.asc GlacierCodes fillcode = 0 writecode = 3 statfile = glacier_codes.sta "
                            "statcode = 0\n");
    // 11 becomes the first word after the "[ice_firn]" header.
    text = SetSectionSwitch(text, "ice_firn", 11);
    // Neither section has an entry in the dependency table, so only these two are switched off.
    return SwitchOffWithDependents(text, {"SurfaceRoutingModel", "SiltingUpModel"});
}

std::string WithDegreeDaySnow(const std::string& control) {
    const std::string method = "6                          # method: energy balance, with slides on steep cells\n";
    // The search starts at the snow header, so the same line in an earlier section is skipped; a
    // missing header gives npos, and so does the search from it.
    const size_t at = control.find(method, control.find("[snow_model]\n"));
    if (at == std::string::npos) throw std::runtime_error("the snow method of the example has changed");
    // Only that one line is replaced, padded to the same width as before.
    return control.substr(0, at) + "1                          # method: degree-day\n" +
           control.substr(at + method.size());
}

std::string WithLakesOff(const std::string& control) {
    // The guard exists because the section is appended at the end, which would make a second
    // "[lake_model]".
    if (control.find("[lake_model]") != std::string::npos) throw std::runtime_error("the control text has lakes");
    std::string text = AddStandardGrids(
        control, "lake_codes.asc lake_codes fillcode = 0 writecode = 0 statfile = lake_codes.sta statcode = 0\n");
    return text + "\n[lake_model]\n0                          # flow control: lakes off\n";
}

std::string LakeCodesGrid(const std::string& zones) {
    std::istringstream in(zones);
    std::ostringstream out;
    std::string line;
    // The six header lines of the ASCII grid are copied as they are.
    for (int k = 0; k < 6 && std::getline(in, line); ++k) out << line << "\n";
    // `placed` turns true only after a whole row is written, so every "1" in the first row that
    // has one is marked; `lake` feeds the final check.
    bool placed = false, lake = false;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int k = 0;
        bool here = false;
        for (std::string field; fields >> field; ++k) {
            // The test is textual: only a field spelled exactly "1" counts. For example, rows "2 1
            // 1" and "1 1 2" give "-9999 1 1" and "-9999 -9999 -9999".
            const bool inLake = !placed && field == "1";
            here = here || inLake;
            out << (k ? " " : "") << (inLake ? "1" : "-9999");
        }
        out << "\n";
        placed = placed || here;
        lake = lake || here;
    }
    if (!lake) throw std::runtime_error("the zone grid has no cell of subbasin 1");
    return out.str();
}

std::string WithoutResponseUnits(const std::string& control) {
    // The guard prevents a second section, since the new one goes at the end of the text.
    if (control.find("[SpinUp]") != std::string::npos) throw std::runtime_error("the control text has [SpinUp]");
    return control + "\n[SpinUp]\n0                          # no spin-up, no response units\n";
}

}  // namespace testsupport
