// Reservoirs: the element keys and rule section with their errors, the
// balance file, the balance of one step over a table of cases, tracer decay
// and mixing, and a routing run with a reservoir behind a flood wave whose
// balance file closes record by record, whose release is the outlet's
// discharge and whose warm start continues the run bit for bit.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "framework/tracer_info.h"
#include "routing/reservoir.h"
#include "routing/routing_harness.h"
#include "support/test_support.h"

namespace routing_reservoir_test {

using namespace routingtest;

namespace {

// Five subbasins, given as a code and a second value each; every harness in this file except the
// channel-less test is built on them, and subbasin 3 is the outlet whose reservoir the run tests
// read.
std::vector<Subbasin> ReservoirSubbasins() { return {{1, 0.1}, {2, 0.1}, {3, 0.1}, {20, 0.3}, {30, 0.4}}; }

// The 34 columns of a balance record: four date columns, then W, A and V, then nine terms each in
// m3, mm and m3s. So a term's m3 value at index i has its mm value at i + 1 and its m3s value at i
// + 2, which is how the run test indexes its records.
const char* const Header =
    "YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]\tIrrig[m3]\tIrrig[mm]"
    "\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]\tPREC[m3]\tPREC[mm]\tPREC[m3s]\tdV[m3]\tdV[mm]"
    "\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]\tErr[m3]\tErr[mm]\tErr[m3s]";

// The whole element line. A case that needs the element rewritten as a whole, rather than one key
// dropped, uses this as the text to replace.
const char* const Element = "SP 1 file = reservoir_1.txt V0 = 200000 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 600";

// A reservoir made by hand with `tracers` tracers and an hourly step.
struct HandReservoir {
    // Entries run from 1 to n and index 0 keeps a default name. tracers.data() is handed to
    // SetParams, and declaring the vector before sp builds it first and destroys it last.
    std::vector<TracerInfo> tracers;
    SP_class sp;
    // Each name becomes 't', the number and '_', so k = 2 gives "t2_". These are the extra header
    // columns the balance file gets, one per tracer.
    HandReservoir(int n, const std::string& text, double dt = 60) : tracers(static_cast<size_t>(n + 1)) {
        for (int k = 1; k <= n; ++k) {
            std::string& name = tracers[static_cast<size_t>(k)].name;
            name = std::to_string(k);
            name.insert(name.begin(), 't');
            name.push_back('_');
        }
        // The tracer count and step go in before the key text is read. C0 is always read as nine
        // numbers, but State keeps only the volume and the first n of them: with n = 0 State has
        // size 1, and with n = 9 State[9] is the ninth C0.
        sp.SetParams(nullptr, tracers.data(), n, 3, nullptr, ReservoirGeometry{}, nullptr, 0, 0, dt, "", "");
        sp.ReadDescription(nullptr, 1, text);
    }
};

}  // namespace

// Each case edits reservoir.ctl by text replacement, builds it, and expects a status and a piece
// of the console text. Errors on the element line give 35 and errors in the abstraction rule
// section give 34.
TEST(Reservoir, ElementKeysAndRuleSectionErrors) {
    const std::string good = ControlText("reservoir.ctl");
    struct Case {
        const char* what;
        std::string control;
        int status;
        const char* message;
    } cases[] = {
        {"good", good, 0, ""},
        {"no file", ControlText("reservoir.ctl", {{"file = reservoir_1.txt ", ""}}), 35,
         "FATAL: for reservoir 1: no \"file =\" found!"},
        // The key of the next element is not this reservoir's.
        {"file of the next reservoir",
         ControlText("reservoir.ctl", {{Element, "SP 1 V0 = 5 C0 = 0 0 0 0 0 0 0 0 0\n  SP 2 file = other.txt V0 = 1 "
                                                 "C0 = 0 0 0 0 0 0 0 0 0"}}),
         35, "FATAL: for reservoir 1: no \"file =\" found!"},
        {"no V0", ControlText("reservoir.ctl", {{"V0 = 200000 ", ""}}), 35, "FATAL: for reservoir 1: no \"V0 =\" found!"},
        {"negative V0", ControlText("reservoir.ctl", {{"V0 = 200000", "V0 = -1"}}), 35,
         "FATAL: for reservoir 1: the initial volume V0"},
        {"no C0", ControlText("reservoir.ctl", {{"C0 = 0 0 0 0 0 0 0 0 0 ", ""}}), 35,
         "FATAL: for reservoir 1: no \"C0 =\" found!"},
        {"short C0", ControlText("reservoir.ctl", {{"C0 = 0 0 0 0 0 0 0 0 0 ", "C0 = 0 0 0 "}}), 35,
         "must be followed by nine concentrations"},
        {"dTmin 0", ControlText("reservoir.ctl", {{"dTmin = 600", "dTmin = 0"}}), 35, "the sub-step dTmin (\"0\") must be a number from 1 s to the routing step, 3600 s"},
        {"V0 not a whole number", ControlText("reservoir.ctl", {{"V0 = 200000", "V0 = 2e5x"}}), 35,
         "FATAL: for reservoir 1: no \"V0 =\" found! (\"2e5x\" is no number)"},
        {"reservoir number with a tail", ControlText("reservoir.ctl", {{"SP 1 file", "SP 1e300 file"}}), 35,
         "no reservoir number after \"SP\" in the routing description of TG 3"},
        {"V0 nan", ControlText("reservoir.ctl", {{"V0 = 200000", "V0 = nan"}}), 35, "(\"nan\" is no number)"},
        {"V0 1e300", ControlText("reservoir.ctl", {{"V0 = 200000", "V0 = 1e300"}}), 35,
         "FATAL: for reservoir 1: the initial volume V0 = 1e+300 lies outside 0 to 1e+13 m3"},
        {"C0 negative", ControlText("reservoir.ctl", {{"C0 = 0 0 0", "C0 = 0 -1 0"}}), 35,
         "FATAL: for reservoir 1: the initial concentration 2 of \"C0 =\", -1, lies outside 0 to 1e+12"},
        {"C0 1e300", ControlText("reservoir.ctl", {{"C0 = 0 0 0", "C0 = 1e300 0 0"}}), 35,
         "the initial concentration 1 of \"C0 =\", 1e+300, lies outside"},
        {"C0 inf", ControlText("reservoir.ctl", {{"C0 = 0 0 0", "C0 = inf 0 0"}}), 35, "(\"inf\" is no number)"},
        {"dTmin 1e-300", ControlText("reservoir.ctl", {{"dTmin = 600", "dTmin = 1e-300"}}), 35,
         "the sub-step dTmin (\"1e-300\") must be a number from 1 s"},
        {"rule row count beyond any integer",
         ControlText("reservoir.ctl", {{"4 90 270 ", "99999999999999999999999 90 270 "}}), 34,
         "FATAL: section [abstraction_rule_reservoir_1] in control file: the number of rows is too large"},
        {"rule row count of the largest long",
         ControlText("reservoir.ctl", {{"4 90 270 ", "9223372036854775807 90 270 "}}), 34,
         "the number of rows is too large"},
        {"no rule section", ControlText("reservoir.ctl", {{"[abstraction_rule_reservoir_1]", "[other]"}}), 34,
         "FATAL: section [abstraction_rule_reservoir_1] not found in control file"},
        {"descending volumes", ControlText("reservoir.ctl", {{"500000   3     2", "50000    3     2"}}), 34,
         "FATAL: section [abstraction_rule_reservoir_1] in control file: row 3: the volume 50000 m3 is below"},
        // A second section of the same name would never be read.
        {"rule section twice",
         ControlText("reservoir.ctl", {{"stop_hour = 24 20", "stop_hour = 24 20\n\n[abstraction_rule_reservoir_1]\n2\n0 0\n"}}),
         34, "FATAL: section [abstraction_rule_reservoir_1] is given twice in the control file ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh harness per case, so no console text or balance file of one case is seen by the
        // next.
        RoutingHarness h(ReservoirSubbasins());
        int status = -1;
        auto routing = h.Build(c.control, &status);
        // Only the last 800 characters of the console are printed on a mismatch. The conditional
        // keeps substr from starting before 0 when the console is shorter, e.g. 300 characters
        // start at 0.
        EXPECT_EQ(status, c.status) << h.Console().substr(h.Console().size() > 800 ? h.Console().size() - 800 : 0);
        if (c.status == 0) {
            const std::string file = h.File("reservoir_1.txt");
            // Building alone writes the header, the line "reservoir_1" and the header again,
            // before any step is run.
            EXPECT_EQ(file, std::string(Header) + "\nreservoir_1\n" + Header + "\n");
            // Descriptions, Reservoirs and ReservoirCode are indexed from 1, and State[0] holds
            // the volume, here V0.
            const SP_class& sp = *routing->Descriptions[1]->Reservoirs[1];
            EXPECT_EQ(sp.Code, 1);
            EXPECT_EQ(sp.dTmin, 600);
            EXPECT_EQ(sp.State[0], 200000);
            EXPECT_EQ(sp.Rules.Columns, 2);
            EXPECT_EQ(routing->Descriptions[1]->ReservoirCode[1], 1);
            routing->DeleteModule();
        } else {
            EXPECT_NE(h.Console().find(c.message), std::string::npos) << h.Console();
        }
    }
}

TEST(Reservoir, BalanceFileLayoutAndBuffer) {
    HandReservoir nine(9, "file = r.txt V0 = 10 C0 = 1 2 3 4 5 6 7 8 9");
    EXPECT_EQ(nine.sp.ValuesPerRecord(), 44);
    // The two counts depend on the nine tracers; ValuesPerRecord is 44 here, while a written
    // record with two tracers has 36 values.
    EXPECT_EQ(nine.sp.RecordsPerBuffer(), 5957);
    EXPECT_EQ(nine.sp.State[9], 9);
    EXPECT_EQ(nine.sp.dTmin, 60) << "default sub-step";
    // With no tracers, nine C0 values are still required and read, but only the volume is kept.
    HandReservoir none(0, "file = /abs/r.txt V0 = 10 C0 = 1 2 3 4 5 6 7 8 9");
    EXPECT_EQ(none.sp.FileName, "/abs/r.txt");
    EXPECT_EQ(none.sp.State.size(), 1u);
    std::string name = "r.txt";
    // A relative name gets the output directory in front; a name starting with '~' is left as it
    // is.
    none.sp.AddOutputPath("out/", name);
    EXPECT_EQ(name, "out/r.txt");
    name = "~/r.txt";
    none.sp.AddOutputPath("out/", name);
    EXPECT_EQ(name, "~/r.txt");

    // A balance file that cannot be created (37) or appended to (65).
    {
        testsupport::TempDir gone;
        // The directory "sub" is never made, so the file cannot be opened.
        HandReservoir r(0, "file = " + gone.file("sub/r.txt") + " V0 = 10 C0 = 0 0 0 0 0 0 0 0 0");
        int code = 0;
        try {
            r.sp.OpenOutput();
        } catch (int c) {
            code = c;
        }
        EXPECT_EQ(code, 37);
        // The record is still buffered after the failed open, so the flush with the write flag has
        // something to write and throws.
        r.sp.BufferRecord(2001, 1, 1, 1);
        code = 0;
        try {
            r.sp.FlushBuffer(1);
        } catch (int c) {
            code = c;
        }
        EXPECT_EQ(code, 65);
    }

    // Two runs in one directory: the header anew, then the records.
    testsupport::TempDir dir;
    // Each run opens the same file anew. The second run's file holds its own two records and no
    // record of the first run, so opening rewrites the file rather than appending to it.
    for (int run = 1; run <= 2; ++run) {
        HandReservoir r(2, "file = " + dir.file("b.txt") + " V0 = 1000 C0 = 0.5 0 0 0 0 0 0 0 0 dTmin = 600");
        r.sp.Rules = RuleTable{};
        // The first line gives the row count and each further line is a row, the volume first; an
        // empty returned string means the table was accepted.
        ASSERT_EQ(ParseRuleTable({"2", "0 0", "10000 1"}, 1, r.sp.Rules), "");
        r.sp.OpenOutput();
        std::vector<double> rates;
        // Index 0 is not a tracer; indices 1 and 2 carry the inflow concentrations of the two
        // tracers.
        const double cin[3] = {0, 1, 0};
        for (int step = 1; step <= run; ++step) {
            // The arguments are: inflow concentrations, inflow, rates, step, irrigation,
            // abstraction, then year, month, day and hour of the record.
            r.sp.CalcBalance(cin, 0.5, {}, rates, 60, 0, 0, 2001, 6, step, 12);
            r.sp.BufferRecord(2001, 6, step, 12);
        }
        r.sp.FlushBuffer(0);
        // A flush with the flag 0 writes nothing and keeps every held record.
        EXPECT_EQ(r.sp.RecordsHeld(), run) << "nothing written without the write flag";
        r.sp.FlushBuffer(1);
        const std::string file = testsupport::ReadFile(dir.file("b.txt"));
        const std::string header = std::string(Header) + "\tt1_\tt2_";
        // rfind at position 0 only matches at the start, so this checks that the file begins with
        // the three header lines.
        EXPECT_EQ(file.rfind(header + "\nreservoir_1\n" + header + "\n", 0), 0u);
        const auto records = testsupport::ValueRowsOfText(file);
        ASSERT_EQ(records.size(), static_cast<size_t>(run));
        // 34 columns plus one per tracer.
        EXPECT_EQ(records[0].size(), 36u);
        // Month and day are padded to two places, and width and area print 0 for a reservoir built
        // with an empty geometry.
        EXPECT_NE(file.find("\n2001\t 6\t 1\t12\t0\t0\t"), std::string::npos) << file;
    }
}

// One step of a plain reservoir: the volume changes by inflow minus release
// minus what irrigation and abstractions took, it never goes below 0, and
// nothing is taken that was not there.
TEST(Reservoir, BalanceOfOneStepCloses) {
    struct Case {
        const char* what;
        double volume, inflow, irrigation, abstraction;
        int month;  // 0: a pass of the initial routing
        // Expected amounts taken and the upper bound on the release in m3/s.
        double irrigTaken, abstrTaken, maxRelease;
    } cases[] = {
        {"within the table", 50000, 2, 0, 0, 6, 0, 0, 1e9},
        {"irrigation and abstraction", 50000, 2, 3000, 1000, 6, 3000, 1000, 1e9},
        {"asked more than held", 3000, 1, 2000, 5000, 6, 2000, 1000, 1e9},
        {"empty and dry", 0, 0, 100, 100, 6, 0, 0, 0},
        {"above the table", 150000, 5, 0, 0, 6, 0, 0, 1e9},
        {"3600 m3 without inflow", 3600, 0, 0, 0, 6, 0, 0, 1.0},
        {"initial routing pass", 50000, 2, 0, 0, 0, 0, 0, 1e9},
    };
    // In "asked more than held", 3000 m3 are held and 7000 are asked. Irrigation is served first
    // with 2000, abstraction gets the remaining 1000, and the hour's inflow is not counted as
    // available.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandReservoir r(0, "file = x V0 = 0 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 600");
        // Steep enough to empty 3600 m3 within the hour.
        ASSERT_EQ(ParseRuleTable({"2", "0 2", "100000 10"}, 1, r.sp.Rules), "");
        // The volume is set directly, after the key text gave V0 = 0.
        r.sp.State[0] = c.volume;
        std::vector<double> rates;
        r.sp.CalcBalance(nullptr, c.inflow, {}, rates, 60, c.irrigation, c.abstraction, c.month > 0 ? 2001 : 0,
                         c.month, c.month > 0 ? 4 : 0, c.month > 0 ? 12 : 0);
        const SP_class& s = r.sp;
        EXPECT_EQ(s.Irrig.m3, c.irrigTaken);
        EXPECT_EQ(s.Abstr.m3, c.abstrTaken);
        // Whatever was asked but not taken, e.g. 2000 + 5000 - 2000 - 1000 = 4000.
        EXPECT_EQ(s.WithdrawalShortfall, c.irrigation + c.abstraction - c.irrigTaken - c.abstrTaken);
        EXPECT_GE(s.State[0], 0.0);
        EXPECT_GE(s.Outflow, 0.0);
        EXPECT_LE(s.Outflow, c.maxRelease);
        if (c.month > 0) {
            const double change = s.State[0] - c.volume;
            const double terms = s.Qin.m3 - s.Qout.m3 - s.Irrig.m3 - s.Abstr.m3;
            // The tolerance is 1e-12 relative to the largest of the volumes and flows, and never
            // below 1e-12 m3.
            EXPECT_NEAR(change, terms, 1e-12 * std::max({1.0, c.volume, s.Qin.m3, s.Qout.m3}));
        } else {
            // With month 0 the volume stays as it was, and the release is bounded by what is held.
            EXPECT_EQ(s.State[0], c.volume) << "the initial routing keeps the volume";
            EXPECT_LE(s.Qout.m3, c.volume);
        }
        // Without an area every mm value stays 0. m3s is m3 over the 3600 s of the hourly step.
        for (const ReservoirTerm* t : {&s.Qin, &s.Qout, &s.Irrig, &s.QGW, &s.ETR, &s.PREC, &s.dV, &s.Abstr, &s.Err}) {
            EXPECT_EQ(t->mm, 0.0);
            EXPECT_EQ(t->m3s, t->m3 / 3600);
        }
        EXPECT_EQ(s.Area, 0.0);
        EXPECT_EQ(s.dV.m3, 0.0);
        EXPECT_EQ(s.Err.m3, 0.0);
    }
}

// The rule table releases nothing at any volume, so without inflow the volume stays at 1e5 and
// only decay changes the concentrations.
TEST(Reservoir, TracersDecayAndMix) {
    HandReservoir r(3, "file = x V0 = 0 C0 = 0 0 0 0 0 0 0 0 0");
    r.tracers[1].radioactive = 1;
    r.tracers[1].half_time = 1;  // day
    // Tracer 2 is not radioactive, so its concentration stays at 1 through the day.
    r.tracers[2].half_time = -9999;
    // Called again so the reservoir works with the tracer settings changed above; the constructor
    // passed them before these changes were made.
    r.sp.SetParams(nullptr, r.tracers.data(), 3, 3, nullptr, ReservoirGeometry{}, nullptr, 0, 0, 60, "", "");
    ASSERT_EQ(ParseRuleTable({"2", "0 0", "1e9 0"}, 1, r.sp.Rules), "");
    r.sp.State = {1e5, 1.0, 1.0, 0.0};
    const double cin[4] = {0, 5, 5, 5};
    std::vector<double> rates;
    // 24 hourly steps make one half-life of one day, so 1 falls to 0.5. After the first hour it is
    // 2^(-1/24), about 0.9715319.
    for (int step = 1; step <= 24; ++step) {
        r.sp.CalcBalance(cin, 0, {}, rates, 60, 0, 0, 2001, 1, 2, step - 1);
        if (step == 1) {
            EXPECT_NEAR(r.sp.State[1], 0.9715319, 1e-7);
        }
    }
    EXPECT_NEAR(r.sp.State[1], 0.5, 1e-9);
    EXPECT_EQ(r.sp.State[2], 1.0);
    // Mixing: 1e5 m3 at 0 with 3600 m3 at 5.
    r.sp.CalcBalance(cin, 1, {}, rates, 60, 0, 0, 2001, 1, 3, 1);
    EXPECT_NEAR(r.sp.State[3], 5 * 3600 / (1e5 + 3600), 1e-12);
    // No water, no inflow: no concentration.
    r.sp.State = {0, 1, 1, 1};
    r.sp.CalcBalance(cin, 0, {}, rates, 60, 0, 0, 2001, 1, 3, 2);
    EXPECT_EQ(r.sp.State[1], 0.0);
    EXPECT_EQ(r.sp.State[2], 0.0);
    EXPECT_EQ(r.sp.MixConcentration(1, 3, -1, 1), 2.0);
}

namespace {

// A routing with the reservoir of reservoir.ctl behind outlet 3.
struct ReservoirRun {
    // Declared before routing, so the harness outlives the routing built from it.
    RoutingHarness h{ReservoirSubbasins()};
    std::unique_ptr<abflussmodellklasse> routing;
    std::vector<double> water;
    // The one pointer to water that is handed to SetQg. water has one entry per subbasin after an
    // unused index 0.
    double* qg[1];
    int year = 2001, month = 1, day = 1, hour = 0;

    ReservoirRun() {
        int status = -1;
        routing = h.Build(ControlText("reservoir.ctl"), &status);
        EXPECT_EQ(status, 0) << h.Console();
        water.assign(static_cast<size_t>(h.Subbasins.Count + 1), 0.01);
        qg[0] = water.data();
        routing->SetQg(qg);
        routing->InitRouting();
    }
    ~ReservoirRun() {
        if (routing) routing->DeleteModule();
    }
    // Step `step`: a flood wave on every subbasin; dates 37 hours apart so
    // that the run passes every hour, week day and season.
    double Step(int step) {
        // The wave repeats every 60 steps, with a peak of 0.61 at step%60 == 20 and a width of 6
        // steps: step 26 gives 0.01 + 0.6/e, about 0.231. Subbasin i is then scaled by 1 + 0.1 i.
        const double wave = 0.01 + 0.6 * std::exp(-std::pow((step % 60 - 20) / 6.0, 2));
        for (size_t i = 1; i < water.size(); ++i) water[i] = wave * (1 + 0.1 * static_cast<double>(i));
        // February always has 28 days.
        static const int lengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // Adding 37 hours and carrying: hour 0 of day 1 becomes hour 13 of day 2.
        hour += 37;
        while (hour > 23) {
            hour -= 24;
            if (++day > lengths[month]) {
                day = 1;
                if (++month > 12) {
                    month = 1;
                    ++year;
                }
            }
        }
        (void)step;
        routing->RunTimeStep(hour, day, month, year);
        // The routed discharge at the rank of outlet 3.
        return routing->RoutedDischarge(h.Rank(3));
    }
    std::string State() {
        const std::string name = "state.txt";
        // With the flag 0 the call only comes ahead of the write here; the warm start passes 1 to
        // load a saved state.
        routing->ReadStorageFile(&name, 0);
        routing->WriteStorageFile();
        return h.File(name);
    }
};

}  // namespace

TEST(Reservoir, RunBehindAFloodWaveClosesRecordByRecord) {
    ReservoirRun run;
    const SP_class& sp = *run.routing->Descriptions[1]->Reservoirs[1];
    std::vector<double> routed;
    int released = 0, held = 0;
    for (int step = 1; step <= 240; ++step) {
        routed.push_back(run.Step(step));
        // The outlet's routed discharge is the release.
        ASSERT_NEAR(routed.back(), sp.Outflow, 1e-8 * std::max(1.0, sp.Outflow)) << step;
        // Counts the steps with a release that is not just the inflow passed on.
        released += sp.Outflow > 0 && sp.Outflow != sp.Qin.m3s;
        held += sp.Outflow == 0;
    }
    EXPECT_GT(released, 10);
    EXPECT_GT(held, 10) << "the working-day rule holds water back";
    // Records are buffered until this flush, so the file is read only afterwards.
    run.routing->FlushOutputs();
    const auto records = testsupport::ValueRowsOfText(run.h.File("reservoir_1.txt"));
    // One record per step; the three lines written at build are not value rows.
    ASSERT_EQ(records.size(), 240u);
    // The volume before the first record is V0.
    double before = 200000, largest = 0;
    for (size_t j = 0; j < records.size(); ++j) {
        const std::vector<double>& r = records[j];
        ASSERT_EQ(r.size(), 34u);
        const double V = r[6], Qin = r[7], Qout = r[10], Irrig = r[13], Abstr = r[28];
        // Each record has to close against the volume of the record before it, not only against
        // the start.
        const double residual = (V - before) - (Qin - Qout - Irrig - Abstr);
        const double scale = std::max({1.0, V, before, Qin, Qout});
        ASSERT_LE(std::fabs(residual), 1e-9 * scale) << "record " << j + 1;
        largest = std::max(largest, std::fabs(residual) / scale);
        for (int i : {8, 11, 14, 17, 20, 23, 26, 29, 32}) ASSERT_EQ(r[static_cast<size_t>(i)], 0.0) << "mm column " << i;
        for (int i : {7, 10, 13, 16, 19, 22, 25, 28, 31})
            ASSERT_NEAR(r[static_cast<size_t>(i) + 2], r[static_cast<size_t>(i)] / 3600,
                        1e-15 * std::max(1.0, r[static_cast<size_t>(i)]));
        // Volume, inflow, release, irrigation and abstraction in m3 never go negative.
        for (int i : {6, 7, 10, 13, 28}) ASSERT_GE(r[static_cast<size_t>(i)], 0.0);
        before = V;
    }
    std::printf("largest relative reservoir residual %.3g\n", largest);
}

TEST(Reservoir, WarmStartContinuesBitForBit) {
    ReservoirRun whole;
    std::vector<double> all;
    // The continuous run that both halves are compared with.
    for (int step = 1; step <= 96; ++step) all.push_back(whole.Step(step));
    const std::string finalState = whole.State();
    whole.routing->FlushOutputs();
    const std::string wholeFile = whole.h.File("reservoir_1.txt");

    ReservoirRun first;
    for (int step = 1; step <= 48; ++step) first.Step(step);
    const std::string saved = first.State();
    EXPECT_NE(saved.find("\n1 (number of reservoirs)\n"), std::string::npos) << saved;

    ReservoirRun second;
    // Step advances from these fields, so the second half continues the first half's dates. The
    // wave depends only on the step number, so steps 49 to 96 see the same inflows.
    second.year = first.year, second.month = first.month, second.day = first.day, second.hour = first.hour;
    testsupport::WriteFile(second.h.dir.file("state.txt"), saved);
    const std::string name = "state.txt";
    // The flag 1 reads the saved state into the routing.
    second.routing->ReadStorageFile(&name, 1);
    for (int step = 49; step <= 96; ++step)
        ASSERT_EQ(second.Step(step), all[static_cast<size_t>(step - 1)]) << "step " << step;
    EXPECT_EQ(second.State(), finalState);
    second.routing->FlushOutputs();
    const std::string rest = second.h.File("reservoir_1.txt");
    // The records of the second half are those of the continuous run.
    const size_t at = rest.find('\n', rest.find('\n', rest.find('\n') + 1) + 1) + 1;
    ASSERT_NE(wholeFile.find(rest.substr(at)), std::string::npos);
    // The second half's records must be the end of the continuous file, not just appear somewhere
    // in it.
    EXPECT_EQ(wholeFile.size() - wholeFile.find(rest.substr(at)), rest.size() - at);

    // A state with another number of reservoirs does not fit.
    ReservoirRun other;
    std::string changed = saved;
    // 25 is the length of "\n1 (number of reservoirs)", which is replaced by text of the same
    // length.
    changed.replace(changed.find("\n1 (number of reservoirs)"), 25, "\n2 (number of reservoirs)");
    testsupport::WriteFile(other.h.dir.file("state.txt"), changed);
    int code = 0;
    try {
        other.routing->ReadStorageFile(&name, 1);
    } catch (int c) {
        code = c;
    }
    // The count mismatch throws 71, and the console names the file and the position where the
    // reservoir code was expected.
    EXPECT_EQ(code, 71);
    EXPECT_NE(other.h.Console().find("error reading reservoir code in file state.txt (position 49)"), std::string::npos) << other.h.Console();
}

// A description without channels passes f times its outlet's own runoff, to
// the outlet or into its reservoir.
TEST(Reservoir, DescriptionsWithoutChannels) {
    for (bool reservoir : {false, true}) {
        SCOPED_TRACE(reservoir ? "with a reservoir" : "outlet only");
        RoutingHarness h({{1, 0.5}, {3, 0.5}});
        int status = -1;
        // Reservoir 4 starts empty.
        const std::string sp = reservoir ? "\n  SP 4 file = r4.txt V0 = 0 C0 = 0 0 0 0 0 0 0 0 0" : "";
        const std::string rules = reservoir ? "\n[abstraction_rule_reservoir_4]\n1\n0 0\n" : "";
        auto routing =
            h.Build(ControlText("single.ctl", {{"TG 3 A = 100 f = 0.8", "TG 3 A = 100 f = 0.8" + sp},
                                               {"end of the routing", "TG 1 A = 50 f = 1.0\nend of the routing"}}) +
                        rules,
                    &status);
        ASSERT_EQ(status, 0) << h.Console();
        // 0.5 on each of the two subbasins, after the unused index 0.
        std::vector<double> water(3, 0.5);
        double* qg[1] = {water.data()};
        routing->SetQg(qg);
        routing->InitRouting();
        routing->RunTimeStep(1, 1, 1, 2020);
        if (reservoir) {
            // A one-row table at 0 m3: everything above it passes.
            const SP_class& r = *routing->Descriptions[1]->Reservoirs[1];
            // 0.5 mm over 50 km2 is 25000 m3, which over 3600 s is about 6.944 m3/s.
            EXPECT_NEAR(r.Qin.m3s, 0.5 * 50 * 16.6666667 / 60, 1e-9);  // 0.5 mm from 50 km2
            EXPECT_NEAR(r.Outflow, r.Qin.m3s, 1e-12);
        }
        // Outlet 3 passes 0.8 × 0.5 = 0.4 whether or not the reservoir is present.
        EXPECT_NEAR(routing->RoutedDischarge(h.Rank(3)), 0.8 * 0.5, 1e-8);
        routing->DeleteModule();
    }
}

}  // namespace routing_reservoir_test
