// Address-sanitizer defaults for the fuzz targets, chosen for runs per
// second; ASAN_OPTIONS still overrides each of them.
// - A run allocates some 100 KB, so a quarantine of 4 MB still catches a use
//   after free within a run (and dozens of runs after), while a large one
//   keeps handing out fresh pages whose faults cost more than the run.
// - Five frames of the stacks where a block was allocated and freed: the
//   faulting access keeps its whole stack, and a crash file replays with
//   ASAN_OPTIONS=malloc_context_size=30 for the rest.
// - The fill of new blocks is for reading uninitialised memory, which the
//   undefined-behaviour checks do not need.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=4:malloc_context_size=5:max_malloc_fill_size=0";
}
