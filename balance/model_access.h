#pragma once
// What the balance program reads of the model, gathered in one place: the
// ledgers include this header and no sub-model's header of their own. They
// only read; the one thing they set is a hook of the application or an
// observer of the soil model, before the run starts.
//
// - the application (app/modapuzr.h): the set-up and the time loop (init,
//   run), the clock of the step just ended (CurrentYear .. CurrentHour), the
//   period of "[model_time]" (Settings), the tracers (TracerCount, Tracers),
//   the grid table, the sub-models below, and the hooks AfterTracersRead
//   (to hold every tracer as an amount) and AfterTimeStep (to book a step);
// - the soil model (soil/unsatzon.h, with its runoff queues and its tracer
//   physics): its own cells and their subbasins and weights, the water and
//   tracers its columns, ponds and flow-time queues hold, the step's
//   evaporation, transpiration, runoff and baseflow, the irrigation it took,
//   and its step and tracer observers (what every iteration step exchanged
//   with the aquifer, evaporated and decayed);
// - the surface models (surface/snowmod.h, interzep.h, etpetr.h): the snow's
//   and the glaciers' stores and melt, the interception store and its
//   evaporation, the snow's evaporation;
// - the lateral models (lateral/gwflow.h, irrigate.h, siltingup.h,
//   surfrout.h): the aquifer's layers, fixed heads, flows between cells, its
//   residual and the tracer it mixes; whether irrigation and silting-up are
//   on, and the silting-up's tracer decay; the surface routing's water, its
//   step's net inflow and its flow-time queues; and behind them the soil
//   table (parameters/soil.h) and the irrigation rules' sources
//   (setup/irrigation_table.h);
// - the routing (routing/abfluss*.h, abstraction.h, exchange.h,
//   reservoir.h): its channels' elements and linear storages, the
//   reservoirs, the inflows from files, the abstractions and withdrawals and
//   the outlet's flow, with the tracers each carries.

#include "app/modapuzr.h"
#include "framework/gridtable.h"
#include "framework/tracer_info.h"
#include "lateral/gwflow.h"
#include "lateral/irrigate.h"
#include "lateral/siltingup.h"
#include "lateral/surfrout.h"
#include "parameters/soil.h"
#include "routing/abfluss.h"
#include "routing/abfluss_route.h"
#include "routing/abfluss_routingclass.h"
#include "routing/abstraction.h"
#include "routing/exchange.h"
#include "routing/reservoir.h"
#include "setup/irrigation_table.h"
#include "soil/unsatzon.h"
#include "soil/unsatzon_runoff.h"
#include "soil/unsatzon_tracer_physics.h"
#include "surface/etpetr.h"
#include "surface/interzep.h"
#include "surface/snowmod.h"
