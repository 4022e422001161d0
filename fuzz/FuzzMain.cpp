// libFuzzer entry of one target, chosen when the program is built (ZVP_FUZZ_TARGET).
#include "fuzz/FuzzTargets.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
const zvpfuzz::Target *target()
{
    static const zvpfuzz::Target *chosen = [] {
        for (size_t i = 0; i < zvpfuzz::TargetCount; ++i)
            if (std::strcmp(zvpfuzz::Targets[i].name, ZVP_FUZZ_TARGET) == 0)
                return &zvpfuzz::Targets[i];
        std::fprintf(stderr, "no fuzz target named %s\n", ZVP_FUZZ_TARGET);
        std::abort();
    }();
    return chosen;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Qt's warnings (the offscreen platform's notes on every message box) would drown the
    // fuzzer's own output; a broken rule reports through FuzzViolation.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    zvpfuzz::EnsureApplication();
    target();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    target()->run(data, size);
    return 0;
}
