#include <fmt/core.h>
int main() { fmt::print("ravelind\n"); }
