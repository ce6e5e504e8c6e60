// A change of the current directory for the lifetime of one object.
//
// The directory current at construction is saved and changed back to on
// destruction, whatever happened in between; nested objects therefore
// restore in the reverse order of their construction. Changes go through
// the view-path aware gen_chdir.
#ifndef OSTRIX_UTILITY_UT_SCOPED_CHDIR_H
#define OSTRIX_UTILITY_UT_SCOPED_CHDIR_H

#include <cstdint>

class UTScopedChdir {
public:
    // Saves the current directory and changes nothing.
    UTScopedChdir();
    // Saves the current directory, then change(dir, create).
    UTScopedChdir(const char *dir, bool create);
    ~UTScopedChdir();
    UTScopedChdir(const UTScopedChdir &) = delete;
    UTScopedChdir &operator=(const UTScopedChdir &) = delete;

    // Changes into dir ("~" expands to the home directory, relative paths
    // are taken from the current directory), creating it and its missing
    // parents first when create is set. A NULL dir does nothing.
    void change(const char *dir, bool create);
    // True when the last change failed.
    bool failed() const { return m_failed != 0; }

private:
    char *m_saved;
    uint8_t m_failed;
};

#endif  // OSTRIX_UTILITY_UT_SCOPED_CHDIR_H
