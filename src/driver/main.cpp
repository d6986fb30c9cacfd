// Placeholder entry point; the driver replaces it.
int main() { return 1; }
