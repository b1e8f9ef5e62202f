// main.cpp - qlncrc2, the duplicate-check file rebuild.
int main() { return 0; }
