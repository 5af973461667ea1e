// libx265 3.5 leaks a few allocations of every encoder it opens, even when closed properly
// (x265::FrameFilter::init); the leak is the library's, not ours.

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}
