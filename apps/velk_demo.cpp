#include <cstdio>

int main() {
    std::puts("velk: nothing to demonstrate yet");
    return 0;
}
