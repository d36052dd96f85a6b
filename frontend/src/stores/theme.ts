import { defineStore } from 'pinia'
import { computed, ref, watchEffect } from 'vue'

export type ThemePreference = 'system' | 'light' | 'dark' | 'google'
export const themePreferences: readonly ThemePreference[] = ['system', 'light', 'dark', 'google']
export type Theme = 'light' | 'dark'

export const darkQuery = '(prefers-color-scheme: dark)'

/** The theme actually shown for a preference, given whether the system is dark. */
export function resolveTheme(preference: ThemePreference, systemDark: boolean): Theme {
  if (preference === 'system') return systemDark ? 'dark' : 'light'
  return preference === 'dark' ? 'dark' : 'light'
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
 * The colour theme. The tokens switch on `data-theme` of the root element:
 * the store writes the preference there, and removes the attribute for
 * "system" so that the system's dark-mode preference decides in CSS. `theme`
 * is the effective light or dark, followed live.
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
      if (preference.value === 'system') delete root.dataset.theme
      else root.dataset.theme = preference.value
    })
  }

  return { preference, theme, setPreference, start }
})
