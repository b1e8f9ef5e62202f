// main.cpp - quilon, the offline-mail door.
#include "door/session/startup.h"

int main(int argc, char** argv) { return qln::DoorMain(argc, argv); }
