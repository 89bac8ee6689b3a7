#include "framework/parallel_rows.h"

#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int64_t ThresholdFromEnvironment() {
    const char* text = std::getenv("RUVEX_PARALLEL_MIN_CELLS");
    if (!text || !*text) return ParallelMinimumCells;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (*end != '\0' || value < 0) return ParallelMinimumCells;
    return value;
}

}  // namespace

int64_t ParallelThreshold() {
    static const int64_t threshold = ThresholdFromEnvironment();
    return threshold;
}

int ThreadsForLoad(int cores, double load) {
    cores = std::max(cores, 1);
    if (!(load > 0)) return cores;  // also a load that could not be read
    if (load >= cores) return 1;
    const int busy = static_cast<int>(std::floor(load + 0.5));
    return std::clamp(cores - busy, 1, cores);
}

double OtherLoad(const char* text) {
    if (!text) return -1;
    double average = 0;
    long running = 0, tasks = 0;
    if (std::sscanf(text, "%lf %*f %*f %ld/%ld", &average, &running, &tasks) != 3) return -1;
    if (!(average >= 0) || running < 1) return -1;
    return std::min(average, static_cast<double>(running - 1));
}

int SpinCountForLoad(int cores, double load, int threads) {
    if (!(load >= 0)) return BusySpinCount;
    return std::max(threads, 1) <= ThreadsForLoad(cores, load) ? QuietSpinCount : BusySpinCount;
}

namespace {

// The load of other work now (OtherLoad of /proc/loadavg), negative when it
// cannot be read.
double MachineLoad() {
    char text[128] = {};
    FILE* file = std::fopen("/proc/loadavg", "r");
    if (!file) return -1;
    const size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[length] = '\0';
    return OtherLoad(text);
}

// The team size OMP_NUM_THREADS asks for (its first number), 0 when it is
// not set or names none.
int ThreadsAskedFor() {
    const char* given = std::getenv("OMP_NUM_THREADS");
    if (!given || !*given) return 0;
    char* end = nullptr;
    const long value = std::strtol(given, &end, 10);
    if (end == given || value < 1 || value > 1 << 20) return 0;
    return static_cast<int>(value);
}

}  // namespace

void ChooseThreadWaitPolicy(char** argv) {
    if (!argv || !argv[0]) return;
    if (std::getenv("OMP_WAIT_POLICY") || std::getenv("GOMP_SPINCOUNT")) return;
    // Under valgrind a new start would leave the tool (or fail): keep the run.
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, "vgpreload")) return;
    const int cores = omp_get_num_procs();
    const double load = MachineLoad();
    const int asked = ThreadsAskedFor();
    const int threads = asked > 0 ? asked : ThreadsForLoad(cores, load);
    const std::string spin = std::to_string(SpinCountForLoad(cores, load, threads));
    // Once set, the setting stops a failed start from looping.
    if (setenv("GOMP_SPINCOUNT", spin.c_str(), 0) != 0) return;
    execv("/proc/self/exe", argv);
}

int ChooseThreadCount() {
    const char* given = std::getenv("OMP_NUM_THREADS");
    if (given && *given) return 0;
    const double load = MachineLoad();
    if (load < 0) return 0;
    const int threads = ThreadsForLoad(omp_get_num_procs(), load);
    omp_set_num_threads(threads);
    return threads;
}
