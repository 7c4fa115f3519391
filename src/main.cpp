#include <cstdio>

int main() {
    std::puts("Corvane 1.2.2");
    return 0;
}
