#include "app/engine_main.h"

int main(int argc, char** argv) {
    nolt::engine_main(nolt::collect_args(argc, argv));
}
