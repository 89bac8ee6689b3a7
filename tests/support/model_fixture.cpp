/*
 * Builds the control file of a small synthetic model from the fields of ModelFiles and writes it,
 * with its grids and other input files, into a test directory. ControlText joins fixed sections
 * with the caller's strings. It then appends one section for each sub-model, in the order of
 * SubModelSections, with its method taken from Methods and its body from SectionBodies. Write lays
 * out input/ and output/ and returns the control file's name relative to the directory.
 */
#include "support/model_fixture.h"

#include <filesystem>

namespace testsupport {

namespace {
// The sub-model sections are appended in this order.
const char* const SubModelSections[] = {"radiation_correction", "RegionalSuperposition", "evapotranspiration",
                                        "snow_model",           "interception_model",    "SiltingUpModel",
                                        "unsatzon_model",       "SurfaceRoutingModel",   "irrigation",
                                        "groundwater_flow",     "routing_model",         "special_output"};
}

std::string ModelFiles::ControlText() const {
    // MeteoInputs, ModelTime, StandardGrids, PrecipitationCorrection and Extra go in verbatim, so
    // each must bring its own line endings. ModelTime in particular is followed directly by
    // "[zone_grid]".
    std::string text =
        "[output_interval]\n24\n" + std::to_string(SearchRadiusWarning) +
        "\n1\n0\nWriteAsciiGrids = 1\nInitialStateDirectory = input/\n"
        "DefaultOutputDirectory = output/\n\n"
        "[output_list]\n0\n[coordinates]\n47.5\n8.25\n15\n1\n" +
        MeteoInputs + "\n[model_time]\n" + ModelTime +
        "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n" + StandardGrids +
        "[variable_grids]\n0\n[multilayer_landuse]\n0\n[landuse_table]\n0\n[soil_table]\n0\n"
        "[irrigation_table]\n0\n[substance_transport]\n0\n[region_transition_distance]\n500\n"
        "[precipitation_correction]\n" + PrecipitationCorrection +
        Extra;
    for (const char* section : SubModelSections) {
        const auto it = Methods.find(section);
        // A section missing from Methods is written with method 0; a negative method leaves the
        // section out entirely.
        const int method = it == Methods.end() ? 0 : it->second;
        if (method < 0) continue;
        // Each section gets its header, the method, then a fixed second line, before any body.
        text += std::string("[") + section + "]\n" + std::to_string(method) + "\n1440\n";
        // The default lines below are written only when no body is given, so they never appear
        // together with one.
        const auto body = SectionBodies.find(section);
        // A superposition without a body of its own has no entities.
        if (std::string(section) == "RegionalSuperposition" && method != 0 && body == SectionBodies.end())
            text += "NumberOfEntities = 0;\n";
        if (body != SectionBodies.end()) text += body->second;
        // A routing without a body of its own has each subbasin as an outlet.
        if (std::string(section) == "routing_model" && method != 0 && body == SectionBodies.end())
            text += "1 1000 10 2\nQ.sta 0\nnone\n0\n0\nTG 1 A = 0.04 f = 1.0\nTG 2 A = 0.04 f = 1.0\n"
                    "end of the routing network\n\n";
    }
    return text;
}

std::string ModelFiles::Write(const TempDir& dir) const {
    std::filesystem::create_directories(dir.file("input"));
    std::filesystem::create_directories(dir.file("output"));
    WriteFile(dir.file("input/zones.asc"), ZoneGrid);
    WriteFile(dir.file("input/dem.asc"), Elevation);
    // Names are taken relative to input/. A name with a directory part needs that directory to
    // exist already, otherwise WriteFile throws.
    for (const auto& [name, content] : InputFiles) WriteFile(dir.file("input/" + name), content);
    WriteFile(dir.file("model.ctl"), ControlText());
    // The name is relative to `dir`, for a run started there.
    return "model.ctl";
}

}  // namespace testsupport
