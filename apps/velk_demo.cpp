// A first look at the symbolic core: read index expressions, rebuild them canonically,
// expand them and print them back.

#include <cstdio>
#include <string>

#include "symbolic/core/symcore.h"

int main() {
    const char* texts[] = {
        "i*N*M + j*M + k + 1",
        "n + 10 - n",
        "2*(a + b) - a",
        "(i + 1)*(j - 1)",
        "(threadIdx.x + blockIdx.x*blockDim.x)**2",
        "max(i, max(j, 0), -oo) + min(N - 1, N)",
        "And(0 <= i, i < N, 0 <= i)",
    };
    int failures = 0;
    for (const char* text : texts) {
        try {
            auto e = symcore::parse(text);
            auto s = symcore::simplify(e);
            auto x = symcore::expand(s);
            std::printf("%-44s -> %s\n", text, symcore::str(*s).c_str());
            if (!symcore::eq(*x, *s)) std::printf("%-44s    expanded: %s\n", "", symcore::str(*x).c_str());
        } catch (const std::exception& err) {
            std::printf("%-44s !! %s\n", text, err.what());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
