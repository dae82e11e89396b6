// The main road of the library, driven as the host would drive it. It grows
// as the library does.
#include <iostream>

int main() {
    std::cout << "kivstore example: nothing to run yet\n";
    return 0;
}
