/* Added to the default linker script for zav. The call records (a table
   aligned on a huge page, see call_record.h) go after every other
   zero-filled variable: those then lie together from __bss_start to
   zav_bss_end, with no alignment gap among them, and start-up makes their
   pages in one call (prefault_image). The buffers that most runs never
   touch, and the big tables keyed all over of which a run touches a few
   pages (.lbss.zav_cold), lie past zav_bss_end, in the records' alignment
   gap, and take a fault a page when used. */
SECTIONS
{
  zav_bss_end = .;
  .zav_cold_bss (NOLOAD) : { *(.lbss.zav_cold) }
  .zav_huge_bss (NOLOAD) : { *(.lbss.zav_huge) }
}
INSERT AFTER .bss;
