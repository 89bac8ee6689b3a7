#pragma once
// The grids sub-models hand each other through the grid table, each named
// once: the writer stores it under this name and the readers look it up by
// it. The texts are the internal names the outputs and the point series know.
// A name that ends in "+ layer" is a stem followed by the vegetation layer
// (0 the cell's total, 1 to n the layers).

namespace handover {

// Radiation correction -> evapotranspiration, snow model: the night's air temperature [degC].
inline constexpr char NightTemperature[] = "temperature_night";
// Radiation correction -> snow model (glacier melt without global radiation): largest radiation on the slope [W/m2].
inline constexpr char SlopeRadiationMax[] = "Ieff_max";
// Radiation correction -> evapotranspiration, snow model (named in their messages): the corrected temperature [degC].
inline constexpr char CorrectedTemperature[] = "corr_temperature";

// Evapotranspiration -> interception, soil model: potential transpiration + layer [mm per step].
inline constexpr char PotTranspiration[] = "pot_transpiration";
// Evapotranspiration, filled by the soil -> interception, soil, lakes ("0"): real transpiration + layer [mm per step].
inline constexpr char RealTranspiration[] = "real_transpiration";
// Evapotranspiration -> interception: potential interception evaporation + layer [mm per step].
inline constexpr char PotInterceptionEvaporation[] = "potential_InterceptionEvap";
// Evapotranspiration -> soil model: potential evaporation of the soil [mm per step].
inline constexpr char PotEvaporation[] = "potential_evaporation";
// Evapotranspiration (the soil model fills it) -> soil model: real evaporation of the soil [mm per step].
inline constexpr char RealEvaporation[] = "real_evaporation";
// Evapotranspiration -> snow model: evaporation from the snow cover [mm per step].
inline constexpr char SnowEvaporation[] = "snow_evaporation";
// Evapotranspiration -> snow model: global radiation corrected for slope and aspect [W/m2].
inline constexpr char CorrectedGlobalRadiation[] = "AspectCorrectedGlobalRadiation";
// Evapotranspiration -> snow model: cloudiness [0..1].
inline constexpr char Cloudiness[] = "cloudiness";

// Interception -> evapotranspiration (its total, "0"): interception evaporation + layer [mm per step].
inline constexpr char InterceptionEvaporation[] = "interception_evaporation";

// Snow model -> soil model: the solid snow storage [mm].
inline constexpr char SolidSnowStorage[] = "snowstorage_solid";
// Snow model -> soil model: the glacier share of a cell before this step's mass balance [0..1].
inline constexpr char GlacierFractionOld[] = "GlacierizedCellsOld";
// Snow model -> soil model (present when glaciers change extent): the glaciers' mass balance [mm].
inline constexpr char GlacierMassBalance[] = "GlacierMassBalance";
// Snow model -> soil model, groundwater (present with permafrost): days without snow [d].
inline constexpr char SnowFreeDays[] = "SnowFreeDaysGrid";
// Snow model -> evapotranspiration: snow evaporation on the glacier part of a cell [mm per step].
inline constexpr char GlacierSnowEvaporation[] = "SnowEvaporation_onGlacier";
// Snow model -> evapotranspiration: solid snow storage on the glacier part of a cell [mm].
inline constexpr char GlacierSolidSnowStorage[] = "SolidSnowStorage_onGlacier";
// Snow model -> evapotranspiration (a sign the glacier snow is there): total snow storage on the glacier part [mm].
inline constexpr char GlacierTotalSnowStorage[] = "TotalSnowStorage_onGlacier";

// Silting-up -> surface routing (a sign the silting-up hands runoff on): direct runoff of the crust [mm per step].
inline constexpr char SiltingUpDirectRunoff[] = "DirectRunoffSiltingUp";
// Surface routing -> silting-up (a sign surface routing is on): the routing weights of each cell's neighbours [0..1].
inline constexpr char SurfaceRoutingWeights[] = "SurfaceRoutingWeights";

// Soil model, filled by groundwater when on -> groundwater, lakes: water the aquifer gives the channels [mm per step].
inline constexpr char Baseflow[] = "baseflow";
// Soil model -> groundwater: water that leaves the soil columns for the aquifer [mm per step].
inline constexpr char GroundwaterRecharge[] = "groundwater_recharge";
// Soil model -> groundwater: the groundwater table below the surface, at most 0 [m].
inline constexpr char GroundwaterDistance[] = "groundwater_distance";
// Soil model -> lakes of the routing: exchange across the column's lower end [mm per step].
inline constexpr char QDownExt[] = "q_downext";
// Soil model -> groundwater (with heat transfer and an aquifer): frozen soil above the aquifer [m].
inline constexpr char FrozenSoilInGroundwater[] = "frozenSoilInGroundwater";
// Soil model -> groundwater (with heat transfer): the thaw depth of the soil [m].
inline constexpr char ThawDepth[] = "ThawDepthTMod";
// Soil model -> land-use parameters (dynamic phenology): suction of the mean water content in the root zone [m].
inline constexpr char MeanThetaInRootZone[] = "MeanThetaInRootZone";
// Soil model (or an input of that name), filled by irrigation -> irrigation, soil: irrigation water [mm per step].
inline constexpr char IrrigationAmounts[] = "irrigation_amounts";
// Soil model -> irrigation: the largest groundwater pumping of a cell [mm per step].
inline constexpr char MaxPumping[] = "Max_Pumping";
// Soil model -> irrigation: mean water content of the root zone [m3/m3].
inline constexpr char RootZoneWaterContent[] = "SB_1_grid";
// Soil model -> irrigation: water content at which irrigation starts [m3/m3].
inline constexpr char IrrigationStartWaterContent[] = "SBLOW_grid";
// Soil model -> irrigation: water content irrigation fills up to [m3/m3].
inline constexpr char IrrigationStopWaterContent[] = "SBHIGH_grid";
// Soil model -> irrigation: ratio of real to potential evapotranspiration [0..1].
inline constexpr char EtrToEtp[] = "ETR2ETP";
// Soil model -> surface routing: direct runoff of the step [mm per step].
inline constexpr char DirectFlow[] = "directflow";
// Soil model -> surface routing: interflow of the step [mm per step].
inline constexpr char InterFlow[] = "interflow";

}  // namespace handover
