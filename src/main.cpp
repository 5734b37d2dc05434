/*
 * Hands control to linux_main::run and returns its result as exit status.
 */
#include "linux_main/linux_main.hpp"

int main() { return linux_main::run(); }
