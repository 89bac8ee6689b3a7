// The abstractions of a routing description: their elements, rules and
// files, their share of the channel routing step, and the pairing of
// internal abstractions with internal inflows.

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

#include "framework/diagnostics_writer.h"
#include "routing/abfluss.h"
#include "routing/abfluss_routingclass.h"
#include "routing/abstraction.h"
#include "routing/routing_text.h"

// Reads abstraction element `e`, where the elements after the ChannelCount channels are
// abstractions 1 .. Counts.AL. It finds the next "AL" from `position`, reads its number, creates
// the abstraction objects on first use and lets abstraction k read the rest of its description,
// which moves `position` past it.
void routingclass::SetAblaufModus(FILE* controlFile, int e, const std::string& text, size_t& position,
                                  int subIntervals, int64_t year, int64_t month, int64_t day, int64_t hour) {
    const size_t found = text.find("AL", position);
    if (found == std::string::npos) {
        // With no "AL" left, `position` goes to the end, so nothing more is read from this text.
        position = text.size();
        return;
    }
    position = found + 2;
    // The number is a whole token: "AL 1x", "AL +-1" or "AL 1,5" names no
    // abstraction. (A word that holds "AL" before a blank or "=", such as
    // "TOTAL =", is an element without a number, 0.)
    long long code = 0;
    std::string token;
    const bool numbered = routingtext::ReadWholeCode(text, position, code, &token);
    // Example: with 4 channels, element e = 6 is abstraction 2.
    const int k = e - ChannelCount;
    // An element outside the abstractions returns after its number has been consumed, with nothing
    // created or read.
    if (k < 1 || k > Counts.AL) return;
    // Only a nonempty token that is not a whole number is fatal; no token at all goes on with code
    // 0.
    if (!numbered && !token.empty()) {
        if (Writer) {
            *Writer << "FATAL: no abstraction number after \"AL\" in the routing description of TG " << OutletCode
                    << " (\"" << token << "\"; description " << Links.DescriptionPlace << ")" << "[end-entry]";
        }
        throw 44;
    }
    // Built once, on the first AL element. The resize leaves slot 0 null, so the vector is indexed
    // 1 .. Counts.AL like the elements, and each object gets the description's writer, tracers,
    // areas and time step before it reads anything.
    if (Abstractions.empty()) {
        Abstractions.resize(static_cast<size_t>(Counts.AL) + 1);
        for (int j = 1; j <= Counts.AL; ++j) {
            Abstractions[static_cast<size_t>(j)] = std::make_unique<AL_class>();
            Abstractions[static_cast<size_t>(j)]->SetParams(Writer, Links.Tracers, Links.TracerCount, OutletCode,
                                                            CatchmentArea, AreaFactor, TimeStep, OutputDirectory);
        }
    }
    // RouteAbstractions later reads this count of sub-intervals.
    SubIntervals = subIntervals;
    // A description without channels still needs its outlet flows.
    if (OutletFlows.empty()) {
        // Row 0 holds water and rows 1 .. TracerCount hold the tracers; each row has subIntervals
        // + 1 entries, and index 0 is not used.
        const size_t T = static_cast<size_t>(Links.TracerCount + 1);
        OutletFlows.assign(T, std::vector<double>(static_cast<size_t>(subIntervals + 1), 0.0));
        ChannelFlows.assign(T, std::vector<double>(static_cast<size_t>(subIntervals + 1), 0.0));
    }
    // A number beyond the int range becomes 0 instead of wrapping.
    const int value = code > INT_MAX || code < INT_MIN ? 0 : static_cast<int>(code);
    Abstractions[static_cast<size_t>(k)]->Place =
        "routing description of TG " + std::to_string(OutletCode) + ", " + Links.DescriptionPlace;
    Abstractions[static_cast<size_t>(k)]->ControlPath = ControlFilePath;
    Abstractions[static_cast<size_t>(k)]->ReadDescription(controlFile, value, text, position, subIntervals, year,
                                                          month, day, hour);
}

// Without any AL element the vector is empty and the loop does nothing.
void routingclass::InitAbstractionRules(FILE* controlFile) {
    for (int k = 1; k <= Counts.AL && static_cast<size_t>(k) < Abstractions.size(); ++k)
        Abstractions[static_cast<size_t>(k)]->ReadRules(controlFile);
}

// The null slot 0 is skipped here and in FlushAbstractions.
void routingclass::RescaleAbstractions(double ratio, double area) {
    for (auto& a : Abstractions)
        if (a) a->Rescale(ratio, area);
}

void routingclass::FlushAbstractions() {
    for (auto& a : Abstractions)
        if (a) a->FlushBuffer(1);
}

// Abstractions after the channels have reached the outlet: each takes its
// amount of the water left at the outlet; internal ones hand it (m3/s) to
// their paired inflow.
void routingclass::RouteAbstractions(int64_t year, int64_t month, int64_t day, int64_t hour) {
    // Cleared every step, because each CalcAbstraction call adds its amount to it.
    AbstractionSum = 0;
    if (Counts.AL == 0 || Abstractions.empty()) return;
    const int n = Links.SubbasinCount;
    const int T = Links.TracerCount;
    const int Ns = SubIntervals;
    double** F = StepFlows;
    double*** Fs = SubIntervalFlows;
    const int g = RankOf(OutletCode);
    const double area = CatchmentArea / AreaFactor;
    // A month below 1 marks a step without a date; no records are buffered for it.
    const bool zeroDate = month < 1;
    // With reservoirs the abstractions draw on the last reservoir's volume
    // less what it gives to irrigation, and leave the outlet flow to it.
    const SP_class* reservoir = Reservoirs.size() > 1 ? Reservoirs.back().get() : nullptr;
    double available = F[0][g];
    if (reservoir) {
        // The stored volume [m3], less what goes to irrigation and never below 0, is turned into a
        // rate over the step. Example: 600000 m3 over a 60-minute step is 600000 / 3600 = 166.7
        // m3/s, which is then converted to mm per step.
        const double volume = std::max(0.0, reservoir->State[0] - ReservoirIrrigationVolume(zeroDate));
        available = ConvertToMm(volume / TimeStep / 60, area, TimeStep);
    }
    std::vector<double>& X = TracerLoads;
    for (int k = 1; k <= Counts.AL; ++k) {
        AL_class& al = *Abstractions[static_cast<size_t>(k)];
        // Mode 8 is left to the reservoir, which asks it through RuleWithWeekdays.
        if (al.Mode == AL_class::InternWithRuleFromReservoir) continue;
        const double a = al.CalcAbstraction(F, AbstractionSum, available, year, month, day, hour);
        // X[0] is the rate in m3/s. X[1..T] are the concentrations of the water taken: the
        // reservoir's state when there is a reservoir, otherwise the outlet's.
        X[0] = ConvertToM3s(a, area, TimeStep);
        for (int t = 1; t <= T; ++t)
            X[static_cast<size_t>(t)] = reservoir ? reservoir->State[static_cast<size_t>(t)] : F[t][g];
        if (!zeroDate) al.BufferRecord(year, month, day, hour, X.data());
        // The outlet flow is reduced only without a reservoir, and only when something is taken.
        if (!reservoir && a > 0) {
            const double before = F[0][g];
            FlowsBefore.resize(static_cast<size_t>(Ns) + 1);
            for (int s = 1; s <= Ns; ++s) FlowsBefore[static_cast<size_t>(s)] = Fs[0][s][g];
            // Taken from every sub-interval alike; where a sub-interval holds
            // less, in proportion to what each holds (the mean is at least a).
            bool uniform = true;
            for (int s = 1; s <= Ns; ++s) uniform = uniform && Fs[0][s][g] >= a;
            if (uniform) {
                // Example: with two sub-intervals of 5 and 3 and a = 2, both hold at least 2; they
                // become 3 and 1, and the mean drops from 4 to 2.
                for (int s = 1; s <= Ns; ++s) Fs[0][s][g] -= a;
                F[0][g] -= a;
            } else {
                // Example: sub-intervals of 5 and 1, mean 3, a = 2. Then keep = 1 − 2/3 = 1/3,
                // which gives 1.667 and 0.333, and the new mean is 1 = 3 − 2.
                const double keep = F[0][g] > 0 ? std::max(0.0, 1 - a / F[0][g]) : 0.0;
                double sum = 0;
                for (int s = 1; s <= Ns; ++s) {
                    Fs[0][s][g] *= keep;
                    sum += Fs[0][s][g];
                }
                F[0][g] = sum / Ns;
            }
            if (Exchange) {
                // One mm over one km2 is 1000 m3, so the water taken in mm times area × 1000 gives
                // m3.
                Exchange->LastStep.Abstractions += (before - F[0][g]) * area * 1000;
                // Each sub-interval's water leaves at its own concentration.
                for (int s = 1; s <= Ns; ++s)
                    for (int t = 1; t <= T; ++t)
                        WithdrawnVolumes::Book(Exchange->LastStep.AbstractionLoads, t,
                                               (FlowsBefore[static_cast<size_t>(s)] - Fs[0][s][g]) / Ns * area * 1000,
                                               Fs[t][s][g]);
            }
        }
        // Modes 3 and 6 set internal inflow column n + Code in every sub-interval to the rate,
        // carrying the outlet's concentrations. The other modes only buffer records.
        if (al.Mode == AL_class::Intern || al.Mode == AL_class::InternWithRule) {
            const int z = al.Code;
            for (int s = 1; s <= Ns; ++s) {
                Fs[0][s][n + z] = X[0];
                for (int t = 1; t <= T; ++t) Fs[t][s][n + z] = F[t][g];
            }
            F[0][n + z] = X[0];
        }
    }
}

// Internal inflow d and internal abstraction d belong together, wherever
// they stand; each must have exactly one partner.
void abflussmodellklasse::ConnectInternalFlows() {
    const int n = Subbasins.Count;
    const char* head = "FATAL: \n ---> Error in connecting internal abstractions with internal inflows:\n";
    // One mark per abstraction slot of each description; slot 0 is never set.
    std::vector<std::vector<char>> connected(static_cast<size_t>(DescriptionCount) + 1);
    for (int k = 1; k <= DescriptionCount; ++k)
        connected[static_cast<size_t>(k)].assign(Descriptions[static_cast<size_t>(k)]->Abstractions.size(), 0);
    for (int i = 1; i <= DescriptionCount; ++i) {
        routingclass& di = *Descriptions[static_cast<size_t>(i)];
        for (int z = 1; z <= di.Counts.ZL; ++z) {
            // Only inflows of mode 3 are internal and need a partner.
            if (di.InflowMode[static_cast<size_t>(z)] != 3) continue;
            const int d = di.InflowNumber[static_cast<size_t>(z)];
            bool found = false;
            for (int k = 1; k <= DescriptionCount; ++k) {
                routingclass& dk = *Descriptions[static_cast<size_t>(k)];
                for (size_t j = 1; j < dk.Abstractions.size(); ++j) {
                    AL_class& al = *dk.Abstractions[j];
                    if (!al.IsInternal() || al.Code != d) continue;
                    // A second internal abstraction with the same number for one inflow is fatal.
                    if (found) {
                        if (Writer) {
                            *Writer << head << "in routing description " << k << " for TG " << dk.OutletCode << ":\n"
                                    << "Inflow " << d << " is already connected to an internal abstraction.\n"
                                    << "Each abstaction (AL-element) must be conencted to exactly one internal "
                                       "inflow(ZL-element)\n"
                                    << "[end-entry]";
                        }
                        throw 300;
                    }
                    // An abstraction may not feed an inflow of its own routing subbasin.
                    if (dk.OutletCode == di.OutletCode) {
                        if (Writer) {
                            *Writer << head << "Abstraction AL " << d << " from routing description " << k
                                    << " and inflow ZL " << d << " are both defined for the same routing-subbasin TG "
                                    << di.OutletCode << ".\n" << "this is not allowed\n" << "[end-entry]";
                        }
                        throw 301;
                    }
                    // The abstraction learns the outlet rank of the inflow's description, the
                    // inflow column n + d, the receiving area and factor, and its own catchment
                    // area.
                    al.ConnectInflow(di.RankOf(di.OutletCode), n + d, di.CatchmentArea, di.AreaFactor,
                                     dk.CatchmentArea);
                    connected[static_cast<size_t>(k)][j] = 1;
                    found = true;
                }
            }
            if (!found) {
                if (Writer) {
                    *Writer << head << "in routing description " << i << " for TG " << di.OutletCode << ":\n"
                            << "Internal Inflow ZL " << d << " has no conenction to an internal abstraction.\n"
                            << "this is not allowed\n" << "[end-entry]";
                }
                throw 302;
            }
        }
    }
    // Second pass: any internal abstraction that no inflow claimed is fatal.
    for (int b = 1; b <= DescriptionCount; ++b) {
        routingclass& db = *Descriptions[static_cast<size_t>(b)];
        for (size_t j = 1; j < db.Abstractions.size(); ++j) {
            if (!db.Abstractions[j]->IsInternal() || connected[static_cast<size_t>(b)][j]) continue;
            if (Writer) {
                *Writer << head << "in routing description " << b << " for TG " << db.OutletCode << ":\n"
                        << "Internal abstraction AL " << db.Abstractions[j]->Code
                        << " is not connected to any internal inflow.\n" << "[end-entry]";
            }
            throw 303;
        }
    }
}
