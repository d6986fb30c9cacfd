/*
 * Process entry point; driver::Main's return value becomes the exit status.
 */
#include "driver/driver.h"

int main(int argc, char** argv) { return driver::Main(argc, argv); }
