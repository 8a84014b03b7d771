/* Added to the default linker script for zav. The call records (a table
   aligned on a huge page, see call_record.h) go after every other
   zero-filled variable: those then lie together from __bss_start to
   zav_bss_end, with no alignment gap among them, and start-up makes their
   pages in one call (prefault_image). */
SECTIONS
{
  zav_bss_end = .;
  .zav_huge_bss (NOLOAD) : { *(.lbss.zav_huge) }
}
INSERT AFTER .bss;
