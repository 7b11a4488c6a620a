#pragma once

#include <cstdio>
#include <cstdlib>

// A broken promise of the code under test: print where and abort, so
// libFuzzer keeps the input as a crash.
#define VCFZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                              \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

namespace fuzzing {

// Takes bytes from the front of the fuzz input to steer the target (chunk
// sizes, options); what is left is the data under test.
class InputSteer
{
public:
    InputSteer(const unsigned char *data, size_t size) : m_data(data), m_size(size) {}

    unsigned byte()
    {
        if (m_size == 0)
            return 0;
        --m_size;
        return *m_data++;
    }
    const unsigned char *data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    const unsigned char *m_data;
    size_t m_size;
};

// A small deterministic generator, seeded from the input, for chunk sizes.
class Lcg
{
public:
    explicit Lcg(unsigned seed) : m_state(seed * 2654435761u + 1) {}
    unsigned next()
    {
        m_state = m_state * 1103515245u + 12345u;
        return m_state >> 16;
    }

private:
    unsigned m_state;
};

} // namespace fuzzing
