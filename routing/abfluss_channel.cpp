// A routing description's construction, its area fractions, the links to the
// routing model's flow arrays, the initial channel state, the river-flow
// records and the teardown.

#include <algorithm>
#include <cmath>
#include <new>

#include "framework/diagnostics_writer.h"
#include "framework/zonetable.h"
#include "routing/abfluss_routingclass.h"
#include "framework/exchange.h"

// Builds the description's arrays, each sized for one more entry than needed. Index 0 is the
// outlet (Code[0] is its code), 1..ChannelCount are the channels, and index 0 of every
// tracer-sized list is the water row. Nothing escapes: *status is 0 on success, 1 on a failed
// allocation, the thrown int for an int, and 103 otherwise, so the caller must test it.
routingclass::routingclass(int* status, const RoutingDescriptionLinks& links, double catchmentArea,
                           double areaFactor, const ElementCounts& counts, int outletCode, int descriptionNumber)
    : modelobject(links.Writer, links.ControlFilePath, false, false, links.InputDirectory, links.OutputDirectory),
      Links(links),
      Counts(counts),
      OutletCode(outletCode),
      DescriptionNumber(descriptionNumber),
      TimeStep(links.TimeStep),
      CatchmentArea(catchmentArea),
      AreaFactor(areaFactor) {
    *status = 0;
    ModuleName = "routingmodel";
    GridTable = links.GridTable;
    RowExtents = links.RowExtents;
    NRows = links.NRows;
    NCols = links.NCols;
    XllCorner = links.XllCorner;
    YllCorner = links.YllCorner;
    CellSize = links.CellSize;
    NoData = links.NoData;
    // "&" codes get no channel of their own; they sit in a SUMTRIB channel's Tributaries list.
    // Weights still reserves room for them.
    ChannelCount = counts.OL + counts.SUMTRIB + counts.ZL;
    // Counts the allocations so a failure message names the one that failed. Code fails at 0,
    // Tributaries at 1, RetentionMain at 2, LogStep at 15, Weights at 16, and Tables or anything
    // after it at 17.
    int step = 0;
    try {
        const size_t k = static_cast<size_t>(ChannelCount + 1);
        Code.assign(k, 0);
        ++step;
        Tributaries.assign(k, {});
        for (auto* values : {&RetentionMain, &RetentionPlain, &MainWidth, &PlainWidth, &MainDepth, &MainManning,
                             &PlainManning, &RootSlope, &Length, &ChannelArea, &QMin, &QMax, &Intervals, &LogStep}) {
            ++step;
            values->assign(k, 0.0);
        }
        ++step;
        Weights.assign(static_cast<size_t>(counts.OL + counts.SUMTRIB + counts.Ampersand + counts.ZL + 1), 0.0);
        ++step;
        Tables.assign(k, wqtab{});
        const size_t tracerRows = static_cast<size_t>(links.TracerCount + 1);
        ElementRows.assign(tracerRows, nullptr);
        InputRows.assign(tracerRows, nullptr);
        DecayFactors.assign(tracerRows, 1.0);
        StoreValues.assign(tracerRows, 0.0);
        TracerLoads.assign(tracerRows, 0.0);
        Code[0] = outletCode;
        const int rank = RankOf(outletCode);
        // A first outlet weight from row 0 of Abfrel; 0 without the table or for an unknown code.
        // CheckSubbasinAreas recomputes it.
        Weights[0] = links.Abfrel && rank > 0 ? links.Abfrel[0][rank] : 0.0;
        // The inflow lists exist only for ZL elements and are indexed 1..ZL by the position among
        // them. InflowValue gets one such list per tracer row.
        if (counts.ZL > 0) {
            const size_t z = static_cast<size_t>(counts.ZL + 1);
            InflowNumber.assign(z, 0);
            InflowMode.assign(z, 0);
            InflowColumn.assign(z, 0);
            InflowStartRow.assign(z, 0);
            InflowFile.assign(z, std::string());
            InflowValue.assign(static_cast<size_t>(links.TracerCount + 1), std::vector<double>(z, 0.0));
        }
    } catch (const std::bad_alloc&) {
        if (Writer) *Writer << "FATAL: routing: memory allocation error " << step << "[end-entry]";
        *status = 1;
    } catch (int code) {
        *status = code;
    } catch (...) {
        *status = 103;
    }
}

// Example: table rows with delta 2, 5 and 3 and 4 sub-intervals give 9. The result spaces the
// storages' FillPosition and sizes the translation scratch.
int routingclass::BlockLength(int e) const {
    const wqtab& w = Tables[static_cast<size_t>(e)];
    int largest = 0;
    for (int r = 1; r <= w.Rows; ++r) largest = std::max(largest, w.delta[static_cast<size_t>(r)]);
    return largest + SubIntervals;
}

// 0 means "no subbasin": a missing table or a code outside 0..LargestCode. Callers test for a rank
// above 0.
int routingclass::RankOf(int code) const {
    if (!Links.CodeToRank || code < 0 || code > Links.LargestCode) return 0;
    return Links.CodeToRank[code];
}

// The index into the flow arrays. A ZL element uses the column after the n subbasin columns for
// its inflow number (n + z); any other element uses its code's rank.
int routingclass::IndexOf(int e) const {
    const int code = Code[static_cast<size_t>(e)];
    return IsZL(e) ? Links.SubbasinCount + code : RankOf(code);
}

// Tributaries[e][0] holds the count m of further codes at 1..m. Their ranks come first and the
// element's own code rank comes last. Example: list {2, 17, 23} and code 5 give ranks of 17, 23,
// 5.
std::vector<int> routingclass::SubbasinRanksOf(int e) const {
    std::vector<int> ranks;
    const std::vector<int>& list = Tributaries[static_cast<size_t>(e)];
    const int m = list.empty() ? 0 : list[0];
    for (int j = 1; j <= m; ++j) ranks.push_back(RankOf(list[static_cast<size_t>(j)]));
    ranks.push_back(RankOf(Code[static_cast<size_t>(e)]));
    return ranks;
}

// Example: 10 m3/s over area 100 with dt 60 gives 10 × 0.06 × 60 / 100 = 0.36.
double routingclass::ConvertToMm(double discharge, double area, double dt) { return discharge * 0.06 * dt / area; }

// The inverse of ConvertToMm, since 16.6666667 is 1/0.06. Example: 0.36 × 100 × 16.6666667 / 60
// gives 10 m3/s.
double routingclass::ConvertToM3s(double flowMm, double area, double dt) { return flowMm * area * 16.6666667 / dt; }

double routingclass::ScaleValue(double a, double b) { return a * b; }

double routingclass::MixConcentration(double x1, double x2, double w1, double w2) {
    return ::MixedConcentration(x1, x2, w1, w2);
}

// The load stays while the volume shrinks. Example: x 2, volume 10 and loss 5 give 4. When
// everything is lost the result is 0 rather than a division by zero.
double routingclass::ConcentrateByLoss(double x, double volume, double loss) {
    return volume == loss ? 0.0 : x * volume / (volume - loss);
}

// Values are 1-based; index 0 is ignored and at least one sub-interval is assumed.
double routingclass::GetMaxOfSubIntervals(const double* values) {
    double m = values[1];
    for (int s = 2; s <= SubIntervals; ++s) m = std::max(m, values[s]);
    return m;
}

double routingclass::GetAbstractionSum() { return AbstractionSum; }

// The channel routing, the routing state, inflow files, reservoirs and
// abstractions build on this set-up.
void routingclass::CheckSubbasinAreas() {
    // Weights the outlet (0) and the OL elements (1..a) by their subbasin's area share in Abfrel
    // row 0. The SUMTRIB elements get the summed shares of all their subbasins. All of them are
    // then scaled to sum to AreaFactor. Example: shares 0.2 and 0.3 with factor 1 become 0.4 and
    // 0.6. With no share at all, everything goes to the outlet.
    double** abfrel = Links.Abfrel;
    const int a = Counts.OL, b = Counts.SUMTRIB;
    const int outletRank = RankOf(OutletCode);
    double sum = 0;
    for (int e = 0; e <= a; ++e) {
        const int i = RankOf(Code[static_cast<size_t>(e)]);
        double& w = Weights[static_cast<size_t>(e)];
        // An OL element whose code is the outlet counts 0, so the outlet's area is not counted
        // twice.
        w = (e > 0 && i == outletRank) || i <= 0 ? 0.0 : abfrel[0][i];
        sum += w;
    }
    for (int e = a + 1; e <= a + b; ++e) {
        double w = 0;
        for (int i : SubbasinRanksOf(e)) w += i > 0 ? abfrel[0][i] : 0.0;
        Weights[static_cast<size_t>(e)] = w;
        sum += w;
    }
    for (int e = 0; e <= a + b; ++e) {
        double& w = Weights[static_cast<size_t>(e)];
        w = sum > 0 ? w / sum * AreaFactor : (e == 0 ? AreaFactor : 0.0);
    }
    // Later conversions read the description's total share and factor from the outlet's column.
    abfrel[0][outletRank] = sum;
    abfrel[1][outletRank] = AreaFactor;
    if (abfrel[0][0] > 0) {
        // Example: abfrel[0][0] 200 and share sum 0.5 give 100. A written area of 100.5 is off by
        // 0.5 ≤ 1 and logs INFO; 102 logs WARNING. Both adopt 100.
        const double zoneArea = abfrel[0][0] * sum;
        if (CatchmentArea < zoneArea - 0.001 || CatchmentArea > zoneArea + 0.001) {
            // The cells' area is taken either way; an area written more than
            // 1 % off is a mistake worth a warning (a wrong digit, another
            // unit), not a rounding.
            const bool far = !(std::fabs(CatchmentArea - zoneArea) <= 0.01 * zoneArea);
            if (Writer) {
                *Writer << (far ? "WARNING: " : "INFO: ") << "Basin " << OutletCode
                        << ": area in contr.file: " << CatchmentArea << " <-> zone-grid " << zoneArea
                        << " (adjusted to the latter)";
                if (far) {
                    *Writer << ": the catchment area A of TG " << OutletCode << " " << Links.DescriptionPlace
                            << " differs by more than 1 % from the area of the cells of its subbasins; the cells' "
                               "area is used";
                }
                *Writer << "[end-entry]";
            }
            // Abstractions are rescaled by written/zone area before the area is replaced.
            RescaleAbstractions(CatchmentArea / zoneArea, zoneArea);
            CatchmentArea = zoneArea;
        }
    }
}

void routingclass::SetMaxIrrigTables(double** maxIrrig, double** maxIrrigFromReservoirs) {
    MaxIrrig = maxIrrig;
    MaxIrrigFromReservoirs = maxIrrigFromReservoirs;
}

void routingclass::SetIrrigationDemand(ZoneRecord* demand) { Demand = demand; }

// Links the model's flow arrays and seeds them. Each ZL column gets its first inflow: tracer row 0
// converted to mm over the channel's area, the other tracer rows copied. Each subbasin or inflow
// index gets a storage-element array per tracer.
void routingclass::SetFlowArrays(double** F, double*** Fs, StorageElementArrays* E, double** window,
                                 const int* gaugeColumns) {
    StepFlows = F;
    SubIntervalFlows = Fs;
    Storage = E;
    // A description without channels still routes its outlet's own runoff.
    if (OutletFlows.empty()) {
        const size_t rows = static_cast<size_t>(Links.TracerCount + 1);
        OutletFlows.assign(rows, std::vector<double>(static_cast<size_t>(SubIntervals + 1), 0.0));
        ChannelFlows = OutletFlows;
    }
    Window = window;
    GaugeColumns = gaugeColumns;
    const int n = Links.SubbasinCount;
    const int T = Links.TracerCount;
    for (int e = 1; e <= ChannelCount; ++e) {
        if (!IsZL(e)) continue;
        const int z = Code[static_cast<size_t>(e)];
        const size_t k = static_cast<size_t>(e - Counts.OL - Counts.SUMTRIB);
        F[0][n + z] = ConvertToMm(InflowValue[0][k], ChannelArea[static_cast<size_t>(e)], TimeStep);
        for (int t = 1; t <= T && static_cast<size_t>(t) < InflowValue.size(); ++t)
            F[t][n + z] = InflowValue[static_cast<size_t>(t)][k];
    }
    try {
        size_t longest = 0;
        // The scratch holds one longest block per tracer row.
        for (int e = 1; e <= ChannelCount; ++e) longest = std::max(longest, static_cast<size_t>(BlockLength(e)));
        TranslationScratch.assign(static_cast<size_t>(T + 1) * longest, 0.0);
        for (int e = 1; e <= ChannelCount; ++e) {
            // Slot 0 stays 0. The StorageElements + SubIntervals slots after it start at the
            // current flow, so the channel begins in a steady state.
            const size_t length = static_cast<size_t>(Tables[static_cast<size_t>(e)].StorageElements) +
                                  static_cast<size_t>(SubIntervals) + 1;
            const std::vector<int> indices = IsZL(e) ? std::vector<int>{IndexOf(e)} : SubbasinRanksOf(e);
            for (int i : indices) {
                // With substitution 1, a subbasin's observed mm value (≥ 0) replaces its computed
                // water flow. Inflows are never substituted.
                const bool observed =
                    !IsZL(e) && Substitution == 1 && i <= n && SubstituteMm && SubstituteMm[i] >= 0;
                for (int t = 0; t <= T; ++t) {
                    const double value = observed && t == 0 ? SubstituteMm[i] : F[t][i];
                    std::vector<double>& elements = (*E)[static_cast<size_t>(t)][static_cast<size_t>(i)];
                    elements.assign(length, 0.0);
                    std::fill(elements.begin() + 1, elements.end(), value);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        if (Writer) *Writer << "FATAL: error allocating memory for flow-arrays" << "[end-entry]";
        // Rethrown as 1, the code the constructor reports for a failed allocation.
        throw 1;
    }
}

void routingclass::InitStorageElements() {
    // Does nothing before SetFlowArrays has linked the flows.
    if (!StepFlows) return;
    const int Ns = SubIntervals;
    for (int e = 1; e <= ChannelCount; ++e) {
        wqtab& w = Tables[static_cast<size_t>(e)];
        const double flow = StepFlows[0][IndexOf(e)];
        // The table row for the start flow gives the storages' initial travel delay.
        const int r = GetTableRow(e, flow);
        const int S = static_cast<int>(w.S);
        const int Lb = BlockLength(e);
        for (int s = 1; s <= S; ++s) {
            for (auto* out : {&w.Qaus, &w.QausMain}) {
                std::vector<double>& row = (*out)[static_cast<size_t>(s)];
                // At the start all flow runs in the main channel, and the flood plains carry none.
                std::fill(row.begin() + 1, row.begin() + 1 + Ns, flow);
            }
            std::vector<double>& plain = w.QausPlain[static_cast<size_t>(s)];
            std::fill(plain.begin() + 1, plain.begin() + 1 + Ns, 0.0);
            // The storages' water has the concentrations of the start's flow.
            for (size_t t = 1; t < w.ConcMain.size(); ++t) {
                const double c = StepFlows[t][IndexOf(e)];
                for (auto* conc : {&w.ConcMain[t][static_cast<size_t>(s)], &w.ConcPlain[t][static_cast<size_t>(s)]})
                    std::fill(conc->begin() + 1, conc->begin() + 1 + Ns, c);
            }
            w.qvzuq[static_cast<size_t>(s)] = 0.0;
            // Example: 4 sub-intervals, block length 9 and delta 5 give 4 + 0 + 5 = 9 for storage
            // 1 and 18 for storage 2.
            w.FillPosition[static_cast<size_t>(s)] = Ns + (s - 1) * Lb + w.delta[static_cast<size_t>(r)];
        }
    }
}

// With setUp the records also get their channel, description and area. Every call resets withdrawn
// and reserved, then copies flows, speed and carried water.
void routingclass::FillRiverflowRecords(bool setUp) {
    if (!RiverFlows || !StepFlows) return;
    double** abfrel = Links.Abfrel;
    // Tracer rows beyond 9 are not copied into flow_mm.
    const int T = std::min(Links.TracerCount, 9);
    for (int e = 1; e <= Counts.OL + Counts.SUMTRIB; ++e) {
        for (int i : SubbasinRanksOf(e)) {
            if (i <= 0) continue;
            riverflow_table& record = RiverFlows[i];
            if (setUp) {
                record.channel = e;
                record.description = RiverflowDescription;
                // The area over which this subbasin's flow is counted: its own
                // area, or its routed catchment over its area factor.
                record.area = abfrel[1][i] != 0 ? abfrel[0][0] * abfrel[0][i] / abfrel[1][i] : 0.0;
            }
            const double flow = StepFlows[0][i];
            const int r = GetTableRow(e, flow);
            record.withdrawn = 0.0;
            record.reserved = 0.0;
            for (int t = 0; t <= T; ++t) record.flow_mm[t] = StepFlows[t][i];
            record.flowm3s = ConvertToM3s(flow, record.area, TimeStep);
            // Speed of the table row that the current flow selects.
            record.speed = Tables[static_cast<size_t>(e)].v[static_cast<size_t>(r)];
            HandCarriedToSoil(i);
        }
    }
}

// The soil withdrawal this subbasin's river could not supply yet, as a rate
// over the step: the soil columns leave it in the river.
void routingclass::HandCarriedToSoil(int i) {
    if (!RiverFlows || i <= 0) return;
    riverflow_table& record = RiverFlows[i];
    const double owed = Exchange && static_cast<size_t>(i) < Exchange->SoilDeficit.size()
                            ? Exchange->SoilDeficit[static_cast<size_t>(i)]
                            : 0.0;
    // Zero without a positive deficit, area or step, which avoids dividing by either.
    record.carried = owed > 0 && record.area > 0 && TimeStep > 0 ? ConvertToM3s(owed, record.area, TimeStep) : 0.0;
}

void routingclass::HandCarriedToSoil() {
    if (!RiverFlows) return;
    for (int e = 1; e <= Counts.OL + Counts.SUMTRIB; ++e)
        for (int i : SubbasinRanksOf(e)) HandCarriedToSoil(i);
}

// Must follow SetFlowArrays. Without StepFlows the set-up pass returns early, and
// UpdateRiverflowTable never fills channel or area.
void routingclass::SetRiverflowTable(riverflow_table* table, int descriptionNumber) {
    RiverFlows = table;
    RiverflowDescription = descriptionNumber;
    FillRiverflowRecords(true);
}

void routingclass::UpdateRiverflowTable() { FillRiverflowRecords(false); }

// Reservoirs and abstractions flush their buffers here.
void routingclass::FlushOutputs() {
    FlushReservoirs();
    FlushAbstractions();
}

void routingclass::DeleteModule() {
    // Runs once. The pointers nulled below make InitStorageElements and the river-flow updates
    // return early afterwards.
    if (Deleted()) return;
    if (Writer) *Writer << " free memory TG " << OutletCode;
    for (int e = 1; e <= ChannelCount; ++e) {
        const size_t k = static_cast<size_t>(e);
        if (Storage) {
            const std::vector<int> indices = IsZL(e) ? std::vector<int>{IndexOf(e)} : SubbasinRanksOf(e);
            for (auto& tracer : *Storage) {
                for (int i : indices) {
                    if (i > 0 && static_cast<size_t>(i) < tracer.size()) {
                        tracer[static_cast<size_t>(i)].clear();
                        tracer[static_cast<size_t>(i)].shrink_to_fit();
                    }
                }
            }
        }
        if (Writer) {
            if (IsZL(e)) {
                *Writer << ", (only ZL's)";
            } else {
                *Writer << ", OL " << e << " (Subb. " << Code[k];
                const std::vector<int>& list = Tributaries[k];
                for (size_t j = 1; !list.empty() && j <= static_cast<size_t>(list[0]); ++j) *Writer << ", " << list[j];
                *Writer << ")";
            }
        }
        // The outlet's arrays are cleared once, with the first channel.
        if (e == 1) {
            OutletFlows.clear();
            ChannelFlows.clear();
        }
        Tables[k].Release();
        Tributaries[k].clear();
    }
    if (Counts.ZL > 0) {
        if (Writer) {
            *Writer << ", --> ZLs...";
            for (int z = 1; z <= Counts.ZL; ++z) *Writer << " " << InflowNumber[static_cast<size_t>(z)] << ",";
        }
        InflowNumber.clear();
        InflowMode.clear();
        InflowColumn.clear();
        InflowStartRow.clear();
        InflowFile.clear();
        InflowValue.clear();
        InflowReaders.clear();
    }
    if (!Abstractions.empty()) {
        if (Writer) *Writer << ", --> ALs...";
        // Index 0 holds no abstraction. Each buffer is flushed before the list is cleared.
        for (size_t k = 1; k < Abstractions.size(); ++k) {
            Abstractions[k]->FlushBuffer(1);
            if (Writer) *Writer << " " << k << ",";
        }
        Abstractions.clear();
    }
    ReleaseReservoirs();
    if (Writer) *Writer << " Rest... ok" << "[end-entry]";
    for (auto* values : {&RetentionMain, &RetentionPlain, &MainWidth, &PlainWidth, &MainDepth, &MainManning,
                         &PlainManning, &RootSlope, &Length, &ChannelArea, &QMin, &QMax, &Intervals, &LogStep,
                         &Weights})
        values->clear();
    Code.clear();
    Tables.clear();
    StepFlows = nullptr;
    SubIntervalFlows = nullptr;
    Storage = nullptr;
    RiverFlows = nullptr;
    modelobject::DeleteModule();
}
