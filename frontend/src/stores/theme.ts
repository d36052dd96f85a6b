import { defineStore } from 'pinia'
import { computed, ref, watchEffect } from 'vue'

export type ThemePreference = 'system' | 'light' | 'dark'
export type Theme = 'light' | 'dark'

export const darkQuery = '(prefers-color-scheme: dark)'

/** The theme actually shown for a preference, given whether the system is dark. */
export function resolveTheme(preference: ThemePreference, systemDark: boolean): Theme {
  if (preference === 'system') return systemDark ? 'dark' : 'light'
  return preference
}

/** The part of MediaQueryList the store listens to, so tests can drive it. */
export interface DarkModeSource {
  readonly matches: boolean
  addEventListener(type: 'change', listener: (event: { matches: boolean }) => void): void
}

function systemSource(): DarkModeSource | null {
  return typeof window.matchMedia === 'function' ? window.matchMedia(darkQuery) : null
}

/**
 * The colour theme. The tokens switch on `data-theme` of the root element;
 * the store keeps that attribute equal to the resolved theme, following the
 * system while the preference is "system".
 */
export const useThemeStore = defineStore('theme', () => {
  const preference = ref<ThemePreference>('system')
  const systemDark = ref(false)
  const theme = computed(() => resolveTheme(preference.value, systemDark.value))
  let started = false

  function setPreference(value: ThemePreference): void {
    preference.value = value
  }

  /** Starts following `source` and applying the theme to `root`; idempotent. */
  function start(
    source: DarkModeSource | null = systemSource(),
    root: HTMLElement = document.documentElement,
  ): void {
    if (started) return
    started = true
    if (source) {
      systemDark.value = source.matches
      source.addEventListener('change', (event) => {
        systemDark.value = event.matches
      })
    }
    watchEffect(() => {
      root.dataset.theme = theme.value
    })
  }

  return { preference, theme, setPreference, start }
})
