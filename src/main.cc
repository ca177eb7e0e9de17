// The program's entry: the whole run lives in zelk_main.
#include "zelk.h"

int main(int argc, char** argv) { return zelk_main(argc, argv); }
