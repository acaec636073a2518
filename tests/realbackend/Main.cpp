#include <QCoreApplication>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_init();
#endif

namespace {

bool Preloaded() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload");
}

// The mocked kernel lives in libumockdev-preload, which must be loaded before the program
// starts: start again with it, whoever started us (CTest, its test discovery, a shell).
[[noreturn]] void RestartPreloaded(char** argv) {
    std::string preload = "libumockdev-preload.so.0";
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer insists on coming first among the loaded libraries; put its runtime
    // ahead of the preload rather than turning that check off.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&__asan_init), &info) && info.dli_fname &&
        std::strstr(info.dli_fname, "libasan"))
        preload = std::string(info.dli_fname) + ":" + preload;
#endif
    if (const char* was = std::getenv("LD_PRELOAD"); was && *was)
        preload += std::string(":") + was;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("realbackend: cannot start again with libumockdev-preload");
    std::_Exit(127);
}

} // namespace

int main(int argc, char** argv) {
    if (!Preloaded())
        RestartPreloaded(argv);
    // The backend keeps its hubs' locks in the runtime folder. Test processes run side by
    // side, each with a mocked kernel of its own whose hub hangs on the same port: each gets a
    // folder of its own, or one would find the other's hub held.
    const char* tmp = std::getenv("TMPDIR");
    std::string runtime = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/realbackend-XXXXXX";
    if (!mkdtemp(runtime.data()))
        return 70;
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    int result = 0;
    {
        QCoreApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    return result;
}
