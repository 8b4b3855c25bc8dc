/*
 * Chooses which set of text kernels the process uses and keeps the choice in one atomic pointer.
 * The first request picks the widest path that the build and CPU offer; later requests just load
 * the pointer, unless UseTextPath has replaced it.
 */
#include "messages/text_kernels.h"

#include <atomic>
#include <initializer_list>

namespace Torvel::Qel::Halvex::flat {

namespace {

// Null until the first text asks for the kernels.
std::atomic<const TextKernels*> active { nullptr };

// Null for a path this build has no kernels for, so callers that store or dereference the result
// need an available path.
const TextKernels* kernelsOf(TextPath path) noexcept
{
    switch (path) {
    case TextPath::portable:
        return &kPortableKernels;
#if defined(__x86_64__) || defined(_M_X64)
    case TextPath::sse2:
        return &kSse2Kernels;
    case TextPath::avx2:
        return &kAvx2Kernels;
#else
    case TextPath::sse2:
    case TextPath::avx2:
        break;
#endif
    }
    return nullptr;
}

TextPath widest() noexcept
{
    // On x86-64 the search ends at sse2 at the latest, since that path is always available there.
    return TextPathAvailable(TextPath::avx2) ? TextPath::avx2
        : TextPathAvailable(TextPath::sse2)  ? TextPath::sse2
                                             : TextPath::portable;
}

} // namespace

const char* TextPathName(TextPath path) noexcept
{
    switch (path) {
    case TextPath::portable:
        return "portable";
    case TextPath::sse2:
        return "sse2";
    case TextPath::avx2:
        return "avx2";
    }
    return "?";
}

bool TextPathAvailable(TextPath path) noexcept
{
#if defined(__x86_64__) || defined(_M_X64)
    constexpr bool kX86 = true;
#else
    constexpr bool kX86 = false;
#endif
    switch (path) {
    case TextPath::portable:
        break;
    case TextPath::sse2:
        return kX86;
    case TextPath::avx2:
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
        // Fills in the CPU data that __builtin_cpu_supports reads, so it has to come first.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")
            && __builtin_cpu_supports("popcnt");
#else
        return false;
#endif
    }
    return true;
}

TextPath ActiveTextPath() noexcept
{
    // Asking for the path also selects the kernels if nothing has done so yet. The path itself is
    // not stored but found by comparing addresses.
    const TextKernels* kernels = &ActiveTextKernels();
    for (TextPath path : { TextPath::avx2, TextPath::sse2, TextPath::portable })
        if (kernelsOf(path) == kernels)
            return path;
    return TextPath::portable;
}

bool UseTextPath(TextPath path) noexcept
{
    // Checked before the store because a null pointer in `active` would mean "not chosen yet" and
    // bring the widest path back.
    if (!TextPathAvailable(path))
        return false;
    active.store(kernelsOf(path), std::memory_order_release);
    return true;
}

const TextKernels& ActiveTextKernels() noexcept
{
    const TextKernels* kernels = active.load(std::memory_order_acquire);
    if (kernels == nullptr) {
        // Threads that get here together all store the same pointer.
        kernels = kernelsOf(widest());
        active.store(kernels, std::memory_order_release);
    }
    return *kernels;
}

} // namespace Torvel::Qel::Halvex::flat
