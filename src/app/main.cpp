// Entry point. The window and its run loop are started here.
#include <cstdio>

int main(int, char**) {
    std::fputs("Quorvane\n", stderr);
    return 0;
}
