// A program with a version block, which tests copy and give other versions.
int main() { return 0; }
