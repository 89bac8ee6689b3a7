# A day of a basin of two subbasins (a quarter and three quarters of its
# four cells of 100 m) whose outputs are written by hand, for the balance
# from the outputs. $warm 1 starts it from the state in state/. Surface
# routing is off (its state in output/ is an older run's) unless a test
# switches it on.
$set $warm = 0

[output_interval]
24
0
1
0
WriteAsciiGrids = 1
InitialStateDirectory = state/
DefaultOutputDirectory = output/

[model_time]
1                          # start hour
1                          # start day
3                          # start month
2020                       # start year
24                         # end hour
1                          # end day
3                          # end month
2020                       # end year

[precipitation]
precipitation.sta 4024     # daily sums

[evapotranspiration]
etr.sta 2024               # daily means

[snow_model]
snow_storage.sta 2001

[interception_model]
interception_storage.sta 2001

[unsatzon_model]
1                          # on
60                         # time step [min]
sb2.sta 2001
qg.sta 2024
1 2                        # subbasin codes
$warm                      # read mode of the state grids
storage_content.txt        # storage content file

[SurfaceRoutingModel]
0                          # off
60                         # time step [min]
1
qdsr.sta 0
qisr.sta 0
qbsr.sta 0
qgsr.sta 0
sr_velocity.stk
0
sr_fluxes.stk
0
0.0001
10
0.000001
50
10
1200
0.01
1
$warm                      # storages: read from the state at a warm start
sr_storage.sta 0           # storage statistics: none
surfrout_state.txt         # state file

[routing_model]
0

[groundwater_flow]
0
