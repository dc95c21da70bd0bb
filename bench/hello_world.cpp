// SPDX-License-Identifier: Apache-2.0
// The start-up floor: a C++ program that prints one line.
#include <cstdio>

int main() {
  puts("hello, world");
  return 0;
}
