// Placeholder until the soft token lands.
int main() { return 2; }
