import { ref, watch } from 'vue'
import { useSettingsStore } from '../../stores/settings'
import { writeScratch } from './cards'

/** Counts the clearings, so a showing scratch pad can drop its text too. */
export const scratchCleared = ref(0)

/**
 * Empties the scratch pad of the vault whenever that vault goes from
 * unlocked to locked, whether or not the home view is showing.
 */
export function clearScratchOnLock(): void {
  const settings = useSettingsStore()
  watch(
    () => settings.vaultUnlocked,
    (now, before) => {
      if (before && !now) {
        writeScratch(settings.vaultPath, '')
        scratchCleared.value++
      }
    },
  )
}
