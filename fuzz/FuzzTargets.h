#pragma once

// Entry functions of the fuzz targets. Each takes one input, runs it through the real code and
// checks what must hold for any input; a broken rule is reported through FuzzViolation, which
// aborts (libFuzzer keeps the input as a crash). The libFuzzer programs (fuzz/) and the replay
// test of the seed corpus (tests/tst_fuzzreplay) link the same functions.

#include <cstddef>
#include <cstdint>

namespace zvpfuzz {

// The server's byte stream on the control connection, cut into reply lines and judged while
// a series of one-command requests runs. Input: byte 0 chooses the requests, byte 1 how the
// stream is cut into reads, the rest is what the server sends.
void ControlStream(const uint8_t *data, size_t size);
// One PASV reply line (227) as the data connection reads it.
void PassiveReply(const uint8_t *data, size_t size);
// One accepted reply line and what the step takes from it (sizes, quoted names, dates, hashes).
// Input: byte 0 chooses the step, the rest is the line.
void ReplyResult(const uint8_t *data, size_t size);
// A list file as "Załaduj listę z dysku" reads it.
void ListFile(const uint8_t *data, size_t size);

struct Target {
    const char *name;
    void (*run)(const uint8_t *data, size_t size);
};
extern const Target Targets[];
extern const size_t TargetCount;

// The folder with the real files that the list-file inputs name (created on first use).
const char *ListFileFolder();

// Name of the input being run, shown when a rule is broken.
void SetCurrentInputName(const char *name);
[[noreturn]] void FuzzViolation(const char *target, const char *what);

// Qt's application object for the targets (offscreen platform); made once.
void EnsureApplication();

} // namespace zvpfuzz
