// Address-sanitizer defaults for the fuzz targets. A run allocates well
// under 16 MB, so a quarantine of that size still catches a use after free
// within a run, while the default 256 MB keeps handing out fresh pages whose
// faults cost more than the run; the fill of new blocks is for reading
// uninitialised memory, which the undefined-behaviour checks do not need.
// ASAN_OPTIONS still overrides each of these.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:max_malloc_fill_size=0";
}
