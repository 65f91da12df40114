// A module by the name of import's readers but of another build: its entry has another name.
#include <cstddef>

extern "C" __attribute__((visibility("default"))) int torvale_db_read_value_0(const char*,
                                                                              std::size_t) {
    return 0;
}
