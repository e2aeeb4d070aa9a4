#include <cstdio>

// The application shell arrives with the recorder controller; until then the binary
// only says so.
int main()
{
    std::puts("Tandry: the application shell is not built yet.");
    return 0;
}
