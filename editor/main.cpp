// main.cpp - qlncfg, the sysop's configuration editor.
int main() { return 0; }
