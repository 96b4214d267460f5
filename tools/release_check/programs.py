# SPDX-License-Identifier: MIT
#
# Holds a download's program to what the release builds: for an ELF program, a stripped
# position-independent executable, its program headers (one executable PT_LOAD) and dynamic
# entries, its entry point in .text, nothing after what its headers name (pyelftools); for a
# Windows program, its subsystem, libraries and the functions it imports of each, data
# directories, sections with their characteristics, DLL characteristics, the versions it
# asks for, its checksum, resources and TLS callbacks, nothing after its image but the string
# table of its section names and a signature's certificate table (pefile).  Whatever the program holds
# that the model below does not is named, and so is what the model asks that it lacks.
#
# usage: programs.py elf static|dynamic HEADER PROGRAM   a static-pie program on musl, or one
#                                                        linked with the system's C library
#        programs.py pe HEADER PROGRAM
#        programs.py header FILE   prints the header words of an ELF or PE file
#   HEADER: the row's header column of targets.txt, which the program's header must say
#   status 0: it holds, said in one line; 1: each fault, one a line ("its program ..."); 2: it
#   cannot be read
# Reads PROGRAM alone.
import functools
import itertools
import os
import struct
import sys

from .verdict import said

# What the release's ELF programs hold, on every target: the kinds of program header, with
# the ones each kind of program must have; the dynamic entries, processor-specific ones
# (0x70000000 to 0x7fffffff) aside; the libraries a program needs.
ELF_SEGMENTS = {"PT_PHDR", "PT_INTERP", "PT_LOAD", "PT_DYNAMIC", "PT_NOTE", "PT_GNU_PROPERTY",
                "PT_GNU_EH_FRAME", "PT_GNU_STACK", "PT_GNU_RELRO", "PT_ARM_EXIDX"}
ELF_DYNAMIC = {"DT_NULL", "DT_NEEDED", "DT_DEBUG", "DT_INIT", "DT_FINI", "DT_INIT_ARRAY",
               "DT_INIT_ARRAYSZ", "DT_FINI_ARRAY", "DT_FINI_ARRAYSZ", "DT_FLAGS", "DT_FLAGS_1",
               "DT_HASH", "DT_GNU_HASH", "DT_STRTAB", "DT_STRSZ", "DT_SYMTAB", "DT_SYMENT",
               "DT_RELA", "DT_RELASZ", "DT_RELAENT", "DT_RELACOUNT", "DT_REL", "DT_RELSZ",
               "DT_RELENT", "DT_RELCOUNT", "DT_JMPREL", "DT_PLTREL", "DT_PLTRELSZ", "DT_PLTGOT",
               "DT_VERNEED", "DT_VERNEEDNUM", "DT_VERSYM"}
ELF_KINDS = {
    # kind: (headers it must have, headers it must not have, libraries it needs)
    "static": ({"PT_LOAD", "PT_DYNAMIC", "PT_GNU_STACK"}, {"PT_INTERP"}, []),
    "dynamic": ({"PT_LOAD", "PT_DYNAMIC", "PT_GNU_STACK", "PT_GNU_RELRO", "PT_INTERP"}, set(),
                ["libc.so.6"]),
}
PF_X, PF_W = 1, 2
DF_1_PIE = 0x08000000

# What the release's Windows programs hold: a console program that imports from the C
# runtime and the kernel alone, with the sections and data directories MinGW-w64 gives it.
PE_CONSOLE = 3
PE_IMPORTS = {"kernel32.dll", "msvcrt.dll"}
# The functions that they import, of either processor: the program's own calls and MinGW-w64's
# start-up code.  One more (WinExec, a socket) is a program that does more than report.
PE_FUNCTIONS = {
    "kernel32.dll": {
        "DeleteCriticalSection", "EnterCriticalSection", "FreeLibrary", "GetLastError",
        "GetModuleHandleA", "GetProcAddress", "GetStartupInfoA", "InitializeCriticalSection",
        "LeaveCriticalSection", "LoadLibraryA", "SetUnhandledExceptionFilter", "Sleep",
        "TlsGetValue", "VirtualProtect", "VirtualQuery", "__C_specific_handler"},
    "msvcrt.dll": {
        "__getmainargs", "__initenv", "__iob_func", "__p__acmdln", "__p__commode", "__p__fmode",
        "__set_app_type", "__setusermatherr", "_acmdln", "_amsg_exit", "_cexit", "_commode",
        "_errno", "_fmode", "_initterm", "_iob", "_onexit", "abort", "calloc", "exit", "fclose",
        "ferror", "fflush", "fprintf", "free", "fwrite", "malloc", "memcpy", "printf", "setvbuf",
        "signal", "strerror", "strlen", "strncmp", "vfprintf"},
}
# Each section, with its characteristics: only .text executable, none writable and executable.
PE_SECTIONS = {".text": 0x60000060, ".data": 0xc0000040, ".rdata": 0x40000040, ".pdata": 0x40000040,
               ".xdata": 0x40000040, ".bss": 0xc0000080, ".idata": 0xc0000040, ".CRT": 0xc0000040,
               ".tls": 0xc0000040, ".rsrc": 0xc0000040, ".reloc": 0x42000040, "/4": 0x40000040}
# By the kind of header: the DLL characteristics (ASLR and DEP, and high-entropy ASLR in 64
# bits), and the versions of the system and subsystem it asks for.
PE_HEADERS = {"PE32": (0x140, (4, 0, 4, 0)), "PE32+": (0x160, (4, 0, 5, 2))}
# The resources it may hold, (type, name, language) each: the version resource, no manifest.
PE_RESOURCES = {(16, 1, 1033)}
# The TLS callbacks of MinGW-w64's start-up code.
PE_TLS_CALLBACKS = 2
PE_DIRECTORIES = {"IMAGE_DIRECTORY_ENTRY_IMPORT", "IMAGE_DIRECTORY_ENTRY_RESOURCE",
                  "IMAGE_DIRECTORY_ENTRY_EXCEPTION", "IMAGE_DIRECTORY_ENTRY_BASERELOC",
                  "IMAGE_DIRECTORY_ENTRY_TLS", "IMAGE_DIRECTORY_ENTRY_IAT",
                  "IMAGE_DIRECTORY_ENTRY_SECURITY"}  # an Authenticode signature
SCN_EXECUTE, SCN_WRITE = 0x20000000, 0x80000000


def listed(names):
    return ", ".join(sorted(names))


def header_words(path):
    """What the header of an ELF or PE file says it runs on, as targets.txt's header column
    gives it: an ELF file's class, data, ABI, machine and flags; a PE file's format and
    machine."""
    with open(path, "rb") as file:
        start = file.read(4)
    if start == b"\x7fELF":
        from elftools.elf.elffile import ELFFile
        with open(path, "rb") as file:
            header = ELFFile(file).header
        return ",".join([header.e_ident.EI_CLASS, header.e_ident.EI_DATA, header.e_ident.EI_OSABI,
                         str(header.e_machine), hex(header.e_flags)])
    import pefile
    pe = pefile.PE(path, fast_load=True)
    formats = {0x10B: "PE32", 0x20B: "PE32+"}
    return ",".join([formats.get(pe.OPTIONAL_HEADER.Magic, hex(pe.OPTIONAL_HEADER.Magic)),
                     pefile.MACHINE_TYPE.get(pe.FILE_HEADER.Machine, hex(pe.FILE_HEADER.Machine))])


def header_faults(path, header):
    words = header_words(path)
    if words != header:
        yield f"is not one for its row: its header says {words}, not {header}"


def elf_faults(path, kind):
    from elftools.elf.dynamic import DynamicSection
    from elftools.elf.elffile import ELFFile
    must, must_not, needed = ELF_KINDS[kind]
    with open(path, "rb") as file:
        elf = ELFFile(file)
        file_type = elf.header.e_type
        segments = [(segment["p_type"], segment["p_flags"]) for segment in elf.iter_segments()]
        loads = [segment.header for segment in elf.iter_segments() if segment["p_type"] == "PT_LOAD"]
        entry, text = elf.header.e_entry, elf.get_section_by_name(".text")
        text = text and text.header
        # Where the last thing that a header names ends: a section, a segment, the table of
        # section headers.
        end = max([elf.header.e_shoff + elf.header.e_shnum * elf.header.e_shentsize]
                  + [section["sh_offset"] + section["sh_size"] for section in elf.iter_sections()
                     if section["sh_type"] != "SHT_NOBITS"]
                  + [segment["p_offset"] + segment["p_filesz"] for segment in elf.iter_segments()])
        size = os.fstat(file.fileno()).st_size
        tags, libraries, flags_1, symbols = [], [], 0, False
        for section in elf.iter_sections():
            symbols = symbols or section["sh_type"] == "SHT_SYMTAB"
            if isinstance(section, DynamicSection):
                for tag in section.iter_tags():
                    tags.append(tag.entry.d_tag)
                    if tag.entry.d_tag == "DT_NEEDED":
                        libraries.append(tag.needed)
                    elif tag.entry.d_tag == "DT_FLAGS_1":
                        flags_1 = tag.entry.d_val
    if file_type != "ET_DYN" or not flags_1 & DF_1_PIE:
        yield f"is not a position-independent executable: it is {file_type}, its DT_FLAGS_1 {flags_1:#x}"
    if symbols:
        yield "is not stripped: it holds a symbol table"
    types = {kind for kind, _ in segments}
    unknown = {str(kind) for kind in types} - ELF_SEGMENTS
    if unknown:
        yield f"has program headers that no program of the release has: {listed(unknown)}"
    if must - types:
        yield f"lacks the program headers {listed(must - types)}"
    if must_not & types:
        yield f"has the program headers {listed(must_not & types)}, which a {kind} program has not"
    executable = [load for load in loads if load["p_flags"] & PF_X]
    if len(executable) != 1:
        yield f"has {len(executable)} executable PT_LOAD segments, not one"
    if text is None or not text["sh_addr"] <= entry < text["sh_addr"] + text["sh_size"]:
        yield f"starts at {entry:#x}, outside its .text section"
    if size > end:
        yield f"holds {size - end} bytes after its end, which no header names"
    for kind_of, flags in segments:
        if flags & PF_W and flags & PF_X:
            yield f"has a {kind_of} segment that is writable and executable"
        if kind_of == "PT_GNU_STACK" and flags & PF_X:
            yield "has an executable stack"
    unknown = {str(tag) for tag in tags
               if not isinstance(tag, int) and tag not in ELF_DYNAMIC} | \
              {hex(tag) for tag in tags if isinstance(tag, int) and not 0x70000000 <= tag < 0x80000000}
    if unknown:
        yield f"has dynamic entries that no program of the release has: {listed(unknown)}"
    if libraries != needed:
        yield f"needs the libraries [{', '.join(libraries)}], not [{', '.join(needed)}]"


def image_end(pe):
    """Where what a PE program's headers name ends: its sections' data, then the COFF string
    table of its long section names, then, aligned to 8 bytes, the certificate table of an
    Authenticode signature."""
    import pefile
    data = pe.__data__
    end = pe.get_overlay_data_start_offset() or len(data)
    header = pe.FILE_HEADER
    if header.PointerToSymbolTable == end:
        strings = end + 18 * header.NumberOfSymbols
        if strings + 4 <= len(data):
            end = strings + struct.unpack_from("<I", data, strings)[0]
    security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    if security.Size and security.VirtualAddress >= end and not data[end:security.VirtualAddress].strip(b"\0"):
        end = max(end, security.VirtualAddress + security.Size)
    return end


def certificate_table(path):
    """The size of the certificate table that a PE program's header points to: 0 for an
    unsigned program."""
    import pefile
    pe = pefile.PE(path, fast_load=True)
    return pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]].Size


def tls_callbacks(pe):
    """How many callbacks the list that the TLS directory points to holds."""
    import pefile
    wide = pe.PE_TYPE == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS
    at = pe.DIRECTORY_ENTRY_TLS.struct.AddressOfCallBacks - pe.OPTIONAL_HEADER.ImageBase
    count = 0
    while (pe.get_qword_at_rva if wide else pe.get_dword_at_rva)(at + count * (8 if wide else 4)):
        count += 1
    return count


def pe_faults(path):
    import pefile
    pe = pefile.PE(path, fast_load=False)
    if pe.OPTIONAL_HEADER.Subsystem != PE_CONSOLE:
        yield f"is of the subsystem {pe.OPTIONAL_HEADER.Subsystem}, not a console program's ({PE_CONSOLE})"
    imports = {entry.dll.decode("ascii", "replace").lower()
               for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
    if imports != PE_IMPORTS:
        yield f"imports from [{listed(imports)}], not [{listed(PE_IMPORTS)}]"
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        library = entry.dll.decode("ascii", "replace").lower()
        functions = {imported.name.decode("ascii", "replace") if imported.name else f"#{imported.ordinal}"
                     for imported in entry.imports}
        for function in sorted(functions - PE_FUNCTIONS.get(library, set())):
            yield f"imports {function} from {library}, which no program of the release does"
    for entry in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []):
        yield f"imports from {entry.dll.decode('ascii', 'replace')} when it first calls it"
    end, size = image_end(pe), len(pe.__data__)
    if end < size:
        yield f"holds {size - end} bytes after its image, which no header names"
    directories = {entry.name for entry in pe.OPTIONAL_HEADER.DATA_DIRECTORY
                   if entry.VirtualAddress or entry.Size}
    if directories - PE_DIRECTORIES:
        yield f"has data directories that no program of the release has: {listed(directories - PE_DIRECTORIES)}"
    for section in pe.sections:
        name = section.Name.rstrip(b"\0").decode("ascii", "replace")
        if name not in PE_SECTIONS:
            yield f"has a section {name!r} that no program of the release has"
        if section.Characteristics & SCN_WRITE and section.Characteristics & SCN_EXECUTE:
            yield f"has a section {name!r} that is writable and executable"
        elif section.Characteristics & SCN_EXECUTE and name != ".text":
            yield f"has a section {name!r} that is executable"
        elif name in PE_SECTIONS and section.Characteristics != PE_SECTIONS[name]:
            yield (f"has a section {name!r} of the characteristics {section.Characteristics:#x},"
                   f" not {PE_SECTIONS[name]:#x}")
    header = pe.OPTIONAL_HEADER
    kind = "PE32+" if pe.PE_TYPE == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS else "PE32"
    characteristics, versions = PE_HEADERS[kind]
    if header.DllCharacteristics != characteristics:
        yield f"has the DLL characteristics {header.DllCharacteristics:#x}, not {characteristics:#x}"
    given = (header.MajorOperatingSystemVersion, header.MinorOperatingSystemVersion,
             header.MajorSubsystemVersion, header.MinorSubsystemVersion)
    if given != versions:
        yield f"asks for the system and subsystem versions {given}, not {versions}"
    if header.CheckSum != pe.generate_checksum():
        yield f"has the checksum {header.CheckSum:#x}, not its own, {pe.generate_checksum():#x}"
    resources = {(kind_of.id, name.id, language.id)
                 for kind_of in getattr(getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None), "entries", [])
                 for name in kind_of.directory.entries for language in name.directory.entries}
    for resource in sorted(resources - PE_RESOURCES, key=str):
        yield f"holds a resource (type, name, language) {resource}, which no program of the release does"
    if hasattr(pe, "DIRECTORY_ENTRY_TLS") and tls_callbacks(pe) != PE_TLS_CALLBACKS:
        yield f"has {tls_callbacks(pe)} TLS callbacks, not {PE_TLS_CALLBACKS}: code that runs before main"


def main(arguments):
    if arguments[:1] == ["header"] and len(arguments) == 2:
        try:
            print(header_words(arguments[1]))
        except Exception as error:  # pylint: disable=broad-except
            print(f"programs.py: {arguments[1]}: cannot be read: {error}", file=sys.stderr)
            return 2
        return 0
    if arguments[:1] == ["elf"] and len(arguments) == 4 and arguments[1] in ELF_KINDS:
        header, path = arguments[2], arguments[3]
        what = f"a stripped, position-independent {arguments[1]} ELF program"
        faults = functools.partial(elf_faults, path, arguments[1])
    elif arguments[:1] == ["pe"] and len(arguments) == 3:
        header, path, what = arguments[1], arguments[2], "a console program"
        faults = functools.partial(pe_faults, path)
    else:
        print("usage: programs.py elf static|dynamic HEADER PROGRAM | programs.py pe HEADER PROGRAM\n"
              "       programs.py header FILE", file=sys.stderr)
        return 2
    return said("programs.py", path,
                lambda: ("its program " + fault
                         for fault in itertools.chain(header_faults(path, header), faults())),
                f"{what} of {header} whose headers, segments and libraries are the release's")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
