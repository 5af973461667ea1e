// noltbox: the desktop program ("Kivo") that supervises nolt-engine and shows its page.
#include "app/entry.h"

int main(int argc, char** argv) {
    noltbox::app_entry(argc, argv);
}
