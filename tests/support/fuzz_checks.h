// Checks that run one fuzz input through a part of ZELK; shared by the fuzz targets and
// by the test that replays their saved inputs.
#ifndef ZELK_TESTS_FUZZ_CHECKS_H
#define ZELK_TESTS_FUZZ_CHECKS_H

#include <cstddef>
#include <cstdint>
#include <string>

// Each check returns the empty text when everything held, else what went wrong first.

// The menu: a header picks the range, the limit, the list and its page size; the rest is
// standard input. choose_number and choose_option must answer exactly as a model of the
// word reader does, consume exactly the words the model consumes, and word_to_number must
// agree with a saturating reference on every word.
std::string check_menu(const uint8_t* data, size_t size);

// The command service's line splitting on the input as one line.
std::string check_split_line(const uint8_t* data, size_t size);

// The DOS name translation of the input as one name. The current directory must hold the
// tree that make_host_name_tree makes.
std::string check_host_name(const uint8_t* data, size_t size);
// Makes, in the current directory, the folders and files that check_host_name resolves
// names against; entries that are already there are kept. False when the host refuses.
bool make_host_name_tree();

// The DOS name rules on the input read as two texts, split at its first NUL: upper-casing,
// comparing and ordering names, path parts and drives, the 8.3 rule, devices and aliases,
// each against a model of its own or against the rules that must agree with it.
std::string check_dos_name(const uint8_t* data, size_t size);

// The file list: a sequence of add_file operations decoded from the input, compared with
// a plain vector after each, then the whole list released.
std::string check_file_list(const uint8_t* data, size_t size);

#endif
