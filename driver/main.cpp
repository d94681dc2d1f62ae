#include "driver/run_day.h"

int main(int argc, char** argv) { return sonde::runDay(argc, argv); }
