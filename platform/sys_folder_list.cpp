/*
 * Lists a folder by turning backslashes into slashes on a private copy, then hands every name
 * except "." and ".." to visit before closing the folder.
 */
#include "sys_folder_list.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string>

int32_t SysFolderListNames( const char *path, sys_folder_visit_t visit, void *context ) {
    // A std::string, not game memory: it lives for one call only.
    std::string system_path( path != nullptr ? path : "" );
    for ( char &c : system_path ) {
        if ( c == '\\' ) {
            c = '/';
        }
    }
    DIR *folder = opendir( system_path.c_str() );
    if ( folder == nullptr ) {
        return errno != 0 ? errno : EIO;
    }
    for ( ;; ) {
        // Cleared before each read, since a null entry with errno still 0 means the end; a
        // non-zero errno is returned as the error.
        errno = 0;
        struct dirent *entry = readdir( folder );
        if ( entry == nullptr ) {
            break;
        }
        if ( strcmp( entry->d_name, "." ) == 0 || strcmp( entry->d_name, ".." ) == 0 ) {
            continue;
        }
        visit( context, entry->d_name );
    }
    const int32_t read_error = errno;
    closedir( folder );
    return read_error;
}
