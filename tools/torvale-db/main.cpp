// torvale-db: list, describe, export, check and create Torvale's Access (Jet) files.
#include <cstdio>

int main() {
    std::fputs("usage: torvale-db (tables|schema|export|check|init) ...\n", stderr);
    return 2;
}
